#include "core/channel.h"

std::array<int, CHAN_KIND_COUNT> CHAN_kind{};
std::array<int, CHAN_STATE_COUNT> CHAN_state{};
std::array<CallText, CHAN_COUNT> CHAN_call{};
std::array<uint8_t, CHAN_COUNT> CHAN_lang{};
std::array<uint8_t, CHAN_COUNT> CHAN_binary{};
std::array<LinkNameText, CHAN_COUNT> CHAN_linkName{};
std::array<int, CHAN_COUNT> CHAN_requester{};
std::array<int, CHAN_COUNT> CHAN_setupTimer{};
std::array<int, CHAN_COUNT> CHAN_pingEvery{};
std::array<int, CHAN_COUNT> CHAN_linkTimeout{};
std::array<int, CHAN_COUNT> CHAN_silence{};
std::array<int, CHAN_COUNT> CHAN_fwdWait{};
std::array<int, CHAN_COUNT> CHAN_fwdTimer{};
std::array<int, CHAN_COUNT> CHAN_diddle{};

int LINK_diddle = -1;

int CHAN_kindOf(int channel) {
  return channel >= 0 && channel < CHAN_KIND_COUNT ? CHAN_kind[static_cast<size_t>(channel)] : 0;
}

int& CHAN_stateOf(int channel) {
  static int nowhere;
  if (channel >= 0 && channel < CHAN_STATE_COUNT) return CHAN_state[static_cast<size_t>(channel)];
  nowhere = 0;
  return nowhere;
}

void CHAN_init() {
  CHAN_kind.fill(0);
  CHAN_state.fill(0);
  for (auto& c : CHAN_call) c.clear();
  for (auto& n : CHAN_linkName) n.clear();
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
  for (int c = CHAN_RCMD_BASE + 1; c < CHAN_KIND_COUNT; ++c)
    CHAN_kind[static_cast<size_t>(c)] = KIND_USER | KIND_SYSOP | KIND_CONSOLE;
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
