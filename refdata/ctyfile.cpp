#include "refdata/ctyfile.h"

#include <cstring>

#include "core/files.h"
#include "core/strfmt.h"
#include "platform/fs.h"
#include "refdata/textnum.h"

std::string DXCC_getField(std::string_view line, int column, int width) {
  std::string out;
  if (column < 0 || width <= 0) return out;
  size_t p = static_cast<size_t>(column);
  while (p < line.size() && line[p] == ' ') ++p;
  while (p < line.size() && line[p] != ':' && out.size() < static_cast<size_t>(width)) out += line[p++];
  return out;
}

void DXCC_putField(std::string& line, int column, int width, std::string_view text) {
  const size_t col = static_cast<size_t>(column), w = static_cast<size_t>(width);
  if (line.size() < col + w) line.resize(col + w, ' ');
  text = text.substr(0, w - 1);
  line.replace(col, text.size(), text);
  line[col + text.size()] = ':';
  for (size_t i = col + text.size() + 1; i < col + w; ++i) line[i] = ' ';
}

namespace cty {

bool LineReader::next(std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    if (pos_ == text_.size()) {
      if (!file_) break;
      if (buf_.empty()) buf_.resize(65536);
      size_t n = std::fread(buf_.data(), 1, buf_.size(), file_);
      if (n == 0) break;
      text_ = std::string_view(buf_.data(), n);
      pos_ = 0;
    }
    any = true;
    size_t nl = text_.find('\n', pos_);
    if (nl != std::string_view::npos) {
      line.append(text_.substr(pos_, nl - pos_));
      pos_ = nl + 1;
      break;
    }
    line.append(text_.substr(pos_));
    pos_ = text_.size();
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

std::string_view firstWord(std::string_view line) {
  size_t p = 0;
  while (p < line.size() && TEXT_isBlank(line[p])) ++p;
  size_t q = p;
  while (q < line.size() && !TEXT_isBlank(line[q])) ++q;
  return line.substr(p, q - p);
}

bool readEntity(LineReader& in, Entity& entity) {
  entity.header.clear();
  entity.words.clear();
  do {
    if (!in.next(entity.header)) return false;
  } while (firstWord(entity.header).empty());
  std::string line;
  while (in.next(line)) {
    std::string_view word = firstWord(line);
    entity.words.emplace_back(word);
    if (!word.empty() && word.back() == ';') break;
  }
  return true;
}

size_t prefixEnd(std::string_view text, size_t pos) {
  while (pos < text.size() && !isPrefixEnd(text[pos])) ++pos;
  return pos;
}

std::string applyOverrides(std::string_view header, std::string_view text, size_t pos) {
  std::string answer(header);
  while (pos < text.size()) {
    const char open = text[pos];
    const char close = open == '(' ? ')' : open == '[' ? ']' : open == '<' ? '>' : open == '{' ? '}' : 0;
    if (!close) break;
    // The body ends at the closing character; an override without one ends
    // at the next prefix or the end of the word.
    size_t limit = text.find_first_of(",;", pos + 1);
    size_t end = text.substr(0, limit).find(close, pos + 1);
    std::string_view body = text.substr(pos + 1, (end == std::string_view::npos ? limit : end) - pos - 1);
    if (open == '(') {
      DXCC_putField(answer, DXCC_COL_CQ, DXCC_WIDTH_CQ,
                    STR_printf("%02lld", static_cast<long long>(TEXT_toInt(body))));
    } else if (open == '[') {
      DXCC_putField(answer, DXCC_COL_ITU, DXCC_WIDTH_ITU,
                    STR_printf("%02lld", static_cast<long long>(TEXT_toInt(body))));
    } else if (open == '<') {
      size_t slash = body.find('/');
      DXCC_putField(answer, DXCC_COL_LAT, DXCC_WIDTH_LAT,
                    STR_printf("%-2.2f", TEXT_toDouble(body.substr(0, slash))));
      if (slash != std::string_view::npos)
        DXCC_putField(answer, DXCC_COL_LON, DXCC_WIDTH_LON,
                      STR_printf("%-3.2f", TEXT_toDouble(body.substr(slash + 1))));
    } else {
      DXCC_putField(answer, DXCC_COL_CONT, DXCC_WIDTH_CONT, body.substr(0, 2));
    }
    // An override without its closing character ends the list.
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return answer;
}

namespace {

// The prefix starting at `pos` of the text matches the callsign: every
// character of the prefix equals the callsign's character at the same
// place.  Exact-call entries ("=CALL") are no prefixes.
bool prefixMatches(std::string_view text, size_t pos, std::string_view callsign) {
  if (pos < text.size() && text[pos] == '=') return false;
  for (size_t j = 0; pos < text.size() && !isPrefixEnd(text[pos]); ++pos, ++j)
    if (j >= callsign.size() || text[pos] != callsign[j]) return false;
  return true;
}

}  // namespace

void searchWord(std::string_view callsign, std::string_view header, std::string_view word, int& k,
                std::string& answer) {
  // The word with "," in front, so that every prefix starts after a ",".
  thread_local std::string text, pattern;
  text.assign(1, ',');
  text += word;
  // Longer and longer leading parts of the callsign, each preceded by ","
  // so that it is found at the start of a prefix.
  while (static_cast<size_t>(k) < callsign.size()) {
    pattern.assign(1, ',');
    pattern.append(callsign.substr(0, static_cast<size_t>(k) + 1));
    size_t pos = text.find(pattern);
    while (pos != std::string::npos && !prefixMatches(text, pos + 1, callsign)) pos = text.find(pattern, pos + 1);
    if (pos == std::string::npos) break;
    answer = applyOverrides(header, text, prefixEnd(text, pos + 1));
    ++k;
  }
  if (static_cast<size_t>(k) >= callsign.size()) return;
  // An exact-call entry for the whole callsign: "=", the callsign, and the
  // end of the prefix.  A callsign with a prefix-ending character in it can
  // equal no prefix.
  for (char c : callsign)
    if (isPrefixEnd(c)) return;
  const std::string_view t(text);
  for (size_t pos = t.find(",="); pos != std::string_view::npos; pos = t.find(",=", pos + 1)) {
    const size_t start = pos + 2, end = start + callsign.size();
    if (start < t.size() && t[start] == callsign[0] && t.substr(start, callsign.size()) == callsign &&
        (end == t.size() || isPrefixEnd(t[end]))) {
      answer = applyOverrides(header, text, end);
      k = static_cast<int>(callsign.size());
      return;
    }
  }
}

int searchEntities(const std::vector<Entity>& entities, std::string_view callsign, std::string& answer) {
  if (callsign.empty()) return 0;
  int k = 0;
  for (const Entity& e : entities) {
    for (const std::string& word : e.words) {
      searchWord(callsign, e.header, word, k, answer);
      if (static_cast<size_t>(k) == callsign.size()) return 99;
    }
  }
  return k;
}

}  // namespace cty

int DXCC_searchFile(std::string_view callsign, std::string& answer) {
  size_t nul = callsign.find('\0');
  if (nul != std::string_view::npos) callsign = callsign.substr(0, nul);
  std::FILE* f = TOOLS_fopen(DXCC_FILE, "rb");
  if (!f) {
    std::fprintf(stderr, "DXCC_search (%s): %s\n", DXCC_FILE, FS_lastError().c_str());
    return -1;
  }
  int k = 0;
  if (!callsign.empty()) {
    cty::LineReader in(f);
    std::string header, line;
    // Entity by entity, prefix line by prefix line, as the file is read.
    for (bool more = true; more;) {
      bool haveHeader = false;
      while (in.next(header))
        if (!cty::firstWord(header).empty()) {
          haveHeader = true;
          break;
        }
      if (!haveHeader) break;
      more = false;
      while (in.next(line)) {
        std::string_view word = cty::firstWord(line);
        cty::searchWord(callsign, header, word, k, answer);
        if (static_cast<size_t>(k) == callsign.size()) {
          TOOLS_fclose(f);
          return 99;
        }
        if (!word.empty() && word.back() == ';') {
          more = true;
          break;
        }
      }
    }
  }
  TOOLS_fclose(f);
  return k;
}
