// Mail over a directory of 100,000 messages: LIST of the newest 20 (LL 20),
// LM (a walk of the whole directory) and the new-mail check of a login, through the index of the directory
// and through the plain walk of the file.  Each run first checks that both
// give the same answers (LL 20 and the new-mail check).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "core/channel.h"
#include "core/lang.h"
#include "core/nodes.h"
#include "mail/mailbox.h"
#include "mail/store.h"
#include "platform/fs.h"
#include "transport/buffers.h"
#include "tests/support/workdir.h"

namespace {

constexpr int kMessages = 100000;
constexpr int kViewer = 3;

class MailDirectory {
 public:
  MailDirectory() : dir_(false) {
    FS_mkdirs("system\\bin");
    FS_mkdirs("mail");
    FS_mkdirs("logs");
    BUFFERS_init();
    CHAN_init();
    NODES_init();
    CHAN_call[kViewer] = "Q0ABC";
    CHAN_kind[kViewer] = KIND_USER;
    std::mt19937 rng(17);
    const char* groups[] = {"ALL", "DX", "KEPS", "Q0ABC", "Q0XYZ", "Q0OTHER"};
    std::string data;
    data.reserve(static_cast<size_t>(kMessages) * MAIL_RECORD_SIZE);
    uint8_t bytes[MAIL_RECORD_SIZE];
    for (int i = 1; i <= kMessages; ++i) {
      MailRecord r;
      r.number = i;
      r.type = rng() % 3 == 0 ? 'P' : 'B';
      r.status = "NRFK"[rng() % 4];
      r.date = "14-Dec-2026";
      r.to = r.type == 'P' ? groups[3 + rng() % 3] : groups[rng() % 3];
      r.from = "Q0S" + std::to_string(rng() % 100);
      r.subject = "Subject of message " + std::to_string(i);
      MAIL_encode(r, bytes);
      data.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
    FS_writeAtomic(MAIL_DIRMES, data);
    MAIL_setLastNum(kMessages);
    MAIL_resetIndex();
  }
  ~MailDirectory() { MAIL_setIndexed(true); }

 private:
  TempWorkDir dir_;
};

std::string drain(int channel) {
  std::string all, piece;
  while (BUFFERS_getOutput(channel, piece, BUFFERS_OUT) > 0) all += piece;
  return all;
}

int32_t newest20() {
  int32_t last = MAIL_lasNum();
  return MAIL_list(kViewer, {}, {}, {}, last + 1, last + 1, KIND_USER, 20);
}

bool sameAnswers() {
  MAIL_setIndexed(false);
  int32_t plainList = newest20();
  std::string plainText = drain(kViewer);
  int32_t plainNew = MAIL_isNew("Q0ABC");
  MAIL_setIndexed(true);
  int32_t indexedList = newest20();
  std::string indexedText = drain(kViewer);
  int32_t indexedNew = MAIL_isNew("Q0ABC");
  return plainList == indexedList && plainText == indexedText && plainNew == indexedNew && plainNew > 0 &&
         plainText.size() > 20 * 40;
}

void listNewest20(benchmark::State& state, bool indexed) {
  MailDirectory directory;
  if (!sameAnswers()) state.SkipWithError("index and plain walk differ");
  MAIL_setIndexed(indexed);
  for (auto _ : state) {
    benchmark::DoNotOptimize(newest20());
    BUFFERS_flush(kViewer, BUFFERS_OUT);
  }
  state.SetItemsProcessed(state.iterations());
}

// LM: every message addressed to the caller, a walk of the whole directory.
void listMine(benchmark::State& state, bool indexed) {
  MailDirectory directory;
  MAIL_setIndexed(indexed);
  for (auto _ : state) {
    benchmark::DoNotOptimize(MAIL_list(kViewer, "Q0ABC", {}, {}, 0, 0, KIND_USER, 0));
    BUFFERS_flush(kViewer, BUFFERS_OUT);
  }
  state.SetItemsProcessed(state.iterations());
}

void newMailCheck(benchmark::State& state, bool indexed) {
  MailDirectory directory;
  if (!sameAnswers()) state.SkipWithError("index and plain walk differ");
  MAIL_setIndexed(indexed);
  for (auto _ : state) benchmark::DoNotOptimize(MAIL_isNew("Q0ABC-2"));
  state.SetItemsProcessed(state.iterations());
}

void BM_MailListNewest20_Indexed(benchmark::State& s) { listNewest20(s, true); }
void BM_MailListNewest20_PlainWalk(benchmark::State& s) { listNewest20(s, false); }
void BM_MailListMine_Indexed(benchmark::State& s) { listMine(s, true); }
void BM_MailListMine_PlainWalk(benchmark::State& s) { listMine(s, false); }
void BM_MailNewCheck_Indexed(benchmark::State& s) { newMailCheck(s, true); }
void BM_MailNewCheck_PlainWalk(benchmark::State& s) { newMailCheck(s, false); }

}  // namespace

BENCHMARK(BM_MailListNewest20_Indexed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MailListNewest20_PlainWalk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MailListMine_Indexed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MailListMine_PlainWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MailNewCheck_Indexed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MailNewCheck_PlainWalk)->Unit(benchmark::kMicrosecond);
