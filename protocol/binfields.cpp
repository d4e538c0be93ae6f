#include "protocol/binfields.h"

#include "core/log.h"
#include "protocol/frame.h"

namespace {

void ensure(CluRecord& record, size_t size) {
  if (record.size() < size) record.resize(size, 0);
}

char cleanChar(char c) { return (c == '\r' || c == '\n' || c == '\0' || c == '^') ? ' ' : c; }

}  // namespace

std::string CLU_cleanText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = cleanChar(c);
  return out;
}

int CLU_header(CluRecord& record, int code) {
  record.assign({0xFF, 0xFF, 0xFF, static_cast<uint8_t>(code), 99});
  return CLU_FIRST_FIELD;
}

int CLU_putStr(CluRecord& record, std::string_view text, int offset) {
  size_t n = text.size() < 255 ? text.size() : 255;
  auto at = static_cast<size_t>(offset);
  ensure(record, at + 1 + n);
  record[at] = static_cast<uint8_t>(n);
  for (size_t i = 0; i < n; ++i) record[at + 1 + i] = static_cast<uint8_t>(cleanChar(text[i]));
  return offset + 1 + static_cast<int>(n);
}

int CLU_putByte(CluRecord& record, int value, int offset) {
  ensure(record, static_cast<size_t>(offset) + 1);
  record[static_cast<size_t>(offset)] = static_cast<uint8_t>(value);
  return offset + 1;
}

int CLU_putWord(CluRecord& record, int value, int offset) {
  ensure(record, static_cast<size_t>(offset) + 2);
  return CLU_put16(record.data(), static_cast<uint16_t>(value), offset);
}

int CLU_putLong(CluRecord& record, uint32_t value, int offset) {
  ensure(record, static_cast<size_t>(offset) + 4);
  return CLU_put32(record.data(), value, offset);
}

bool CluReader::take(int n) {
  if (status_ != 0) return false;
  if (length_ < 1 || n > length_ - pos_) {
    status_ = PC_BAD_LENGTH;
    return false;
  }
  return true;
}

bool CluReader::getStr(std::string& out, int max) {
  out.clear();
  if (!take(1)) return false;
  int n = data_[pos_];
  if (max != 0 && n > max) {
    status_ = LOG_TOO_LONG;
    return false;
  }
  ++pos_;
  if (!take(n)) return false;
  out.assign(reinterpret_cast<const char*>(data_ + pos_), static_cast<size_t>(n));
  for (char& c : out) c = cleanChar(c);
  pos_ += n;
  return true;
}

bool CluReader::getByte(int& out) {
  out = 0;
  if (!take(1)) return false;
  out = data_[pos_++];
  return true;
}

bool CluReader::getWord(int& out) {
  out = 0;
  if (!take(2)) return false;
  uint16_t v;
  pos_ = CLU_get16(data_, pos_, v);
  out = v;
  return true;
}

bool CluReader::getLong(uint32_t& out) {
  out = 0;
  if (!take(4)) return false;
  pos_ = CLU_get32(data_, pos_, out);
  return true;
}

int CluReader::end() const {
  if (status_ != 0) return status_;
  if (length_ < 1 || pos_ != length_) return PC_BAD_LENGTH;
  return 0;
}
