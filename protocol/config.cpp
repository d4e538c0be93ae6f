#include "protocol/config.h"

#include <string>

#include "core/channel.h"
#include "core/files.h"
#include "transport/buffers.h"

void CONFIG_load() {
  std::FILE* f = TOOLS_fopen("system\\orvex.cfg", "r");
  if (!f) return;
  std::string line;
  int c;
  auto flush = [&] {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (!line.empty()) {
      line += '\r';
      BUFFERS_addBuff(CHAN_CONSOLE, line, BUFFERS_IN);
    }
    line.clear();
  };
  while ((c = std::fgetc(f)) != EOF) {
    if (c == '\n')
      flush();
    else
      line += static_cast<char>(c);
  }
  flush();
  TOOLS_fclose(f);
}
