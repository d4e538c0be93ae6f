#include "core/channel.h"

ChannelTable<int> CHAN_kind;
ChannelTable<int> CHAN_state;
ChannelTable<CallText> CHAN_call;
ChannelTable<uint8_t> CHAN_lang;
ChannelTable<uint8_t> CHAN_binary;
ChannelTable<LinkNameText> CHAN_linkName;
ChannelTable<int> CHAN_requester;
ChannelTable<int> CHAN_setupTimer;
ChannelTable<int> CHAN_pingEvery;
ChannelTable<int> CHAN_linkTimeout;
ChannelTable<int> CHAN_silence;
ChannelTable<int> CHAN_fwdWait;
ChannelTable<int> CHAN_fwdTimer;
ChannelTable<int> CHAN_diddle;

int LINK_diddle = -1;

namespace {

int maxStreams = CHAN_DEFAULT_STREAMS;
int lastStream = CHAN_SCAN_FLOOR;
std::vector<int> ready;
ChannelTable<uint8_t> marked;

}  // namespace

int CHAN_maxStreams() { return maxStreams; }

void CHAN_setMaxStreams(int streams) {
  if (streams < 1) streams = 1;
  if (streams > CHAN_STREAM_LIMIT) streams = CHAN_STREAM_LIMIT;
  maxStreams = streams;
}

int CHAN_lastStream() { return lastStream; }

void CHAN_streamTaken(int channel) {
  if (CHAN_isStream(channel) && channel > lastStream) lastStream = channel;
}

void CHAN_setLastStream(int channel) {
  if (channel < 0) channel = 0;
  if (channel <= CHAN_STREAM_LIMIT) lastStream = channel;
}

void CHAN_markReady(int channel) {
  if (channel < 0 || channel >= CHAN_STATE_COUNT) return;
  uint8_t& m = marked[channel];
  if (m) return;
  m = 1;
  ready.push_back(channel);
}

void CHAN_takeReady(std::vector<int>& out) {
  out.clear();
  out.swap(ready);
  for (int c : out) marked[c] = 0;
}

bool CHAN_anyReady() { return !ready.empty(); }

int CHAN_kindOf(int channel) {
  if (channel < 0 || channel >= CHAN_KIND_COUNT) return 0;
  // A capture channel not used yet has the kind it starts with.
  if (CHAN_isCapture(channel) && !CHAN_kind.find(channel)) return KIND_USER | KIND_SYSOP | KIND_CONSOLE;
  return CHAN_kind.get(channel);
}

int& CHAN_stateNowhere() {
  static int nowhere;
  nowhere = 0;
  return nowhere;
}

void CHAN_init() {
  CHAN_kind.fill(0);
  CHAN_state.fill(0);
  CHAN_call.fill(CallText{});
  CHAN_linkName.fill(LinkNameText{});
  CHAN_lang.fill(0);
  CHAN_binary.fill(0);
  CHAN_requester.fill(0);
  CHAN_setupTimer.fill(0);
  CHAN_pingEvery.fill(-1);
  CHAN_linkTimeout.fill(-1);
  CHAN_silence.fill(0);
  CHAN_fwdWait.fill(0);
  CHAN_fwdTimer.fill(0);
  CHAN_diddle.fill(-1);
  CHAN_kind[CHAN_CONSOLE] = KIND_SYSOP | KIND_CONSOLE;
  CHAN_call[CHAN_CONSOLE] = "NOCALL";
  CHAN_kind[CHAN_REMOTE_CONSOLE] = KIND_USER | KIND_SYSOP | KIND_CONSOLE;
  CHAN_call[CHAN_REMOTE_CONSOLE] = "NOCALL";
  CHAN_kind.forEach([](int c, int& kind) {
    if (CHAN_isCapture(c)) kind = KIND_USER | KIND_SYSOP | KIND_CONSOLE;
  });
  maxStreams = CHAN_DEFAULT_STREAMS;
  lastStream = CHAN_SCAN_FLOOR;
  std::vector<int> none;
  CHAN_takeReady(none);
}

void CHAN_setKeepAlive(int channel, int linkTimeout, int pingEvery) {
  if (channel < 0 || channel >= CHAN_COUNT) return;
  auto c = static_cast<size_t>(channel);
  CHAN_linkTimeout[c] = linkTimeout;
  CHAN_pingEvery[c] = pingEvery;
  CHAN_silence[c] = 0;
}

void CHAN_noKeepAlive(int channel) {
  if (channel < 0 || channel >= CHAN_COUNT) return;
  auto c = static_cast<size_t>(channel);
  CHAN_linkTimeout[c] = -1;
  CHAN_pingEvery[c] = -1;
}

int CHAN_keepAlive(int channel) {
  if (channel < 0 || channel >= CHAN_COUNT) return 0;
  auto c = static_cast<size_t>(channel);
  if (!(CHAN_kind[c] & KIND_NODE) || CHAN_linkTimeout[c] == -1) return 0;
  ++CHAN_silence[c];
  if (CHAN_silence[c] == CHAN_pingEvery[c]) return 1;
  return CHAN_silence[c] < CHAN_linkTimeout[c] ? 0 : 2;
}

void CHAN_heard(int channel) {
  if (channel >= 0 && channel < CHAN_COUNT) CHAN_silence[static_cast<size_t>(channel)] = 0;
}
