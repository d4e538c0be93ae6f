// The country file "database\cty.dat": its layout, and the plain search that
// reads it from start to end.  The DXCC look-up (refdata/dxcc.h) answers
// from an index of the same file and must answer exactly as this search.
//
// The file is a list of entities.  Each is a header line with fixed columns,
// every field ended by ":",
//   0-25 name, 26-30 CQ zone, 31-35 ITU zone, 36-40 continent,
//   41-49 latitude (north positive), 50-59 longitude (WEST positive),
//   60-68 offset from UTC in hours, 69-74 primary prefix,
// followed by prefix lines.  Of a prefix line only the first blank-delimited
// word counts: prefixes separated by ",", the entity's last word ending with
// ";".  A prefix ends at ",", ";", "(", "[", "<" or "{"; what follows it
// overrides header fields for callsigns it matches: (CQ zone), [ITU zone],
// <latitude/longitude>, {continent}.  A prefix written "=CALL" matches only
// the callsign CALL as a whole.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* DXCC_FILE = "database\\cty.dat";

inline constexpr int DXCC_COL_NAME = 0, DXCC_WIDTH_NAME = 26;
inline constexpr int DXCC_COL_CQ = 26, DXCC_WIDTH_CQ = 5;
inline constexpr int DXCC_COL_ITU = 31, DXCC_WIDTH_ITU = 5;
inline constexpr int DXCC_COL_CONT = 36, DXCC_WIDTH_CONT = 5;
inline constexpr int DXCC_COL_LAT = 41, DXCC_WIDTH_LAT = 9;
inline constexpr int DXCC_COL_LON = 50, DXCC_WIDTH_LON = 10;
inline constexpr int DXCC_COL_GMT = 60, DXCC_WIDTH_GMT = 9;
inline constexpr int DXCC_COL_PREFIX = 69, DXCC_WIDTH_PREFIX = 6;

// A field of a header or answer line: leading blanks skipped, then the
// characters up to ":" or until `width` of them have been taken.
std::string DXCC_getField(std::string_view line, int column, int width);

// Writes a field: the text (cut to width - 1) at the column, ":" after it
// and blanks up to the width; a short line is padded with blanks first.
void DXCC_putField(std::string& line, int column, int width, std::string_view text);

// The plain search of the country file for one callsign (upper case as
// given; it is not changed): -1 when the file cannot be opened (the reason
// goes to the error output, "DXCC_search (database\cty.dat): ..."); 99 when
// the whole callsign was matched; otherwise the number of leading
// characters of the callsign covered by the longest matching prefix, 0 for
// none (an empty callsign gives 0).  When the result is above 0 `answer`
// holds the entity's header line with the overrides of the matching prefix;
// otherwise it is left alone.  The longest prefix wins; of equally long
// ones the first in the file.
int DXCC_searchFile(std::string_view callsign, std::string& answer);

namespace cty {

// Lines of a file or of a text in memory, without their line end ("\n" or
// "\r\n"), of any length.
class LineReader {
 public:
  explicit LineReader(std::FILE* file) : file_(file) {}
  explicit LineReader(std::string_view text) : text_(text) {}
  bool next(std::string& line);

 private:
  std::FILE* file_ = nullptr;
  std::string_view text_;  // the text, or the part of buf_ read from the file
  size_t pos_ = 0;
  std::string buf_;
};

// One entity as read from the file.
struct Entity {
  std::string header;
  std::vector<std::string> words;
};

// Reads the next entity: blank lines where a header is expected are
// skipped; the entity ends after the word that ends with ";" or at the end
// of the input.  False when there is no further header line.
bool readEntity(LineReader& in, Entity& entity);

// First blank-delimited word of a line.
std::string_view firstWord(std::string_view line);

inline bool isPrefixEnd(char c) {
  return c == ',' || c == ';' || c == '(' || c == '[' || c == '<' || c == '{';
}
// End of the prefix starting at `pos` of a text.
size_t prefixEnd(std::string_view text, size_t pos);

// The answer line: the header with the overrides written into it that
// follow position `pos` of the text.
std::string applyOverrides(std::string_view header, std::string_view text, size_t pos);

// One prefix word of the search: carries the number of matched characters
// `k` from word to word and replaces `answer` when the word holds a longer
// match.
void searchWord(std::string_view callsign, std::string_view header, std::string_view word, int& k,
                std::string& answer);

// The search over entities in memory (the same steps as DXCC_searchFile).
int searchEntities(const std::vector<Entity>& entities, std::string_view callsign, std::string& answer);

}  // namespace cty
