// Mail transfer frames from a node link, text lines or binary records, any
// bytes in any order: a link that receives a message, and one that has a
// message of its own in flight.  Nothing may crash, a text link gets whole
// frames, one per line, and every message stored is whole (its record and
// its text file).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/blocks.h"
#include "core/channel.h"
#include "core/log.h"
#include "core/nodes.h"
#include "mail/mailbox.h"
#include "mail/queue.h"
#include "mail/store.h"
#include "platform/fs.h"
#include "protocol/link.h"
#include "protocol/mailfwd.h"
#include "protocol/protocol.h"
#include "tests/fuzz/frames_check.h"
#include "transport/buffers.h"

namespace {

constexpr int LINK = 2;

void setUp() {
  static bool done = false;
  if (done) return;
  done = true;
  std::string dir = FS_makeTempDir("orvex-fuzz-mailfwd-");
  FS_chdir(dir);
  FS_mkdirs("logs");
  LOG_systemLevel(0);
  LOG_debugLevel(0);
  USERS_init();
  std::atexit([] {
    std::string here = FS_cwd();
    FS_chdir("/");
    FS_removeTree(here);
  });
}

// A fresh store, and a link to Q0NDB in the encoding asked for.
void reset(bool binary) {
  FS_removeTree("mail");
  FS_removeTree("system");
  FS_mkdirs("mail");
  FS_mkdirs("system\\bin");
  MAIL_resetIndex();
  CHAN_init();
  BUFFERS_init();
  NODES_init();
  NODES_setLocal("Q0NDA");
  auto i = static_cast<size_t>(LINK);
  CHAN_kind[i] = KIND_NODE;
  CHAN_call[i] = "Q0NDB";
  CHAN_binary[i] = binary ? 1 : 0;
  LINK_reset(LINK);
  LINK_state[i] = LINK_READY;
  NODES_add(LINK, "Q0NDB", 5454, 0);
}

// A local message of seven lines for a user at Q0NDB: queued, and its
// transfer started by the pass.
void startTransfer() {
  int ch = MAIL_RECEIPT_CHANNEL;
  if (MAIL_rcvRecip(ch, "SP", "Q0USB @ Q0NDB < Q0USA", 1, 0) != MAIL_RECIP_OK) return;
  MAIL_addText2Tmp(ch, "A subject");
  for (int n = 0; n < 7; ++n) MAIL_addText2Tmp(ch, std::string(40 + 20 * n, static_cast<char>('a' + n)));
  if (MAIL_tmp2Msg(ch) > 0) MAIL_forwardAll();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUp();
  if (size < 1) return 0;
  int mode = data[0];
  bool binary = mode & 1;
  reset(binary);
  if (mode & 2) startTransfer();

  BUFFERS_addBuff_sized(LINK, reinterpret_cast<const char*>(data + 1), BUFFERS_IN, size - 1);
  if (!binary) BUFFERS_addBuff(LINK, "\r", BUFFERS_IN);
  std::string unit;
  while ((CHAN_kind[LINK] & KIND_NODE) && BUFFERS_getLine(LINK, unit, BUFFERS_IN) > 0) PROTOCOL_input(LINK, unit);
  if (mode & 4) PROTOCOL_forwardTimeout(LINK);
  if (mode & 8) PROTOCOL_mailLinkDown(LINK);

  if (!binary) {
    std::string out, piece;
    while (BUFFERS_getOutput(LINK, piece, BUFFERS_OUT) > 0) out += piece;
    FUZZ_checkFrames(out);
  }
  // Every stored message has its text file.
  int32_t last = MAIL_lasNum();
  for (int32_t n = 1; n <= last; ++n)
    if (MAIL_isMailExist(n) && !FS_exists(MAIL_textPath(n))) std::abort();
  return 0;
}
