// The identification line a BBS sends ("[FBB-7.0-ABFHMR$]"), as the command
// interpreter splits it and the BBS dialogue reads it.  Nothing may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/dispatch.h"
#include "commands/handlers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  CmdArgs args;
  COMMANDS_split(in, args);
  int ident = MAILCMD_bbsIdent(args.command);
  if (ident < 0 || ident > 2) std::abort();
  if (ident != 0 && args.command.front() != '[') std::abort();
  MAILCMD_bbsIdent(in);
  return 0;
}
