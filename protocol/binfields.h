// Binary (RivEror) records of node links: writing and reading their fields.
//
//   byte 0   bits 0-5: high bits of L; bit 6: relay mark; bit 7: 0
//   byte 1   low 8 bits of L (L = record length - 2)
//   byte 2   checksum of the L - 1 bytes from offset 3
//   byte 3   type code
//   byte 4   hop count
//   5 ...    fields: string (length byte and bytes), byte, word (16 bits),
//            long (32 bits), numbers big-endian
//
// A record is built with CLU_header and the writers; PROTOCOL_broadcast
// writes the hop count of each link, the length and the checksum.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "transport/clu.h"

using CluRecord = std::vector<uint8_t>;

inline constexpr int CLU_FIRST_FIELD = 5;
inline constexpr uint8_t CLU_RELAY_MARK = 0x40;

// Starts a record: 0xFF 0xFF 0xFF, the type code and the hop byte 99.
// Returns 5, the offset of the first field.
int CLU_header(CluRecord& record, int code);
// Each writer stores one field at `offset` (the record grows as needed) and
// returns the offset after it.  A string is cut to 255 bytes; CR, LF, NUL
// and "^" in it become blanks, so that no node re-emitting it as a text
// frame can be made to send more than one frame.
int CLU_putStr(CluRecord& record, std::string_view text, int offset);
int CLU_putByte(CluRecord& record, int value, int offset);
int CLU_putWord(CluRecord& record, int value, int offset);
int CLU_putLong(CluRecord& record, uint32_t value, int offset);

// Reads the fields of a received record in order.  It never reads past the
// record; the first failure (a field beyond the end, a string longer than
// its maximum) ends the reading, and end() tells which it was.  Strings come
// out with CR, LF, NUL and "^" turned into blanks.
class CluReader {
 public:
  // `data` and `length` as a binary handler receives them: the hop byte
  // first, then the fields.
  CluReader(const uint8_t* data, int length) : data_(data), length_(length < 0 ? 0 : length) {}

  // The hop byte (0 when the record has none).
  int hop() const { return length_ > 0 ? data_[0] : 0; }

  // max: the field's maximum length; 0 for none.
  bool getStr(std::string& out, int max);
  bool getByte(int& out);
  bool getWord(int& out);
  bool getLong(uint32_t& out);

  // 0 when no read failed and the fields end exactly at the end of the
  // record; LOG_TOO_LONG for a string over its maximum; PC_BAD_LENGTH for a
  // record that is too short, too long or has no hop byte.
  int end() const;
  int status() const { return status_; }
  // No read failed and every byte of the record has been read (lists of
  // entries that run to the end of the record).
  bool atEnd() const { return status_ == 0 && pos_ >= length_; }

 private:
  bool take(int n);

  const uint8_t* data_;
  int length_;
  int pos_ = 1;  // after the hop byte
  int status_ = 0;
};

// The text of a binary field for a text frame: CR, LF, NUL and "^" become
// blanks.
std::string CLU_cleanText(std::string_view text);
