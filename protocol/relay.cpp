#include "protocol/relay.h"

int PROTOCOL_rcvTalk(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binTalk(int, const uint8_t*, int) { return 0; }
int PROTOCOL_rcvDx(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binDx(int, const uint8_t*, int) { return 0; }
int PROTOCOL_rcvAnnounce(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binAnnounce(int, const uint8_t*, int) { return 0; }
int PROTOCOL_rcvConference(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binConference(int, const uint8_t*, int) { return 0; }
int PROTOCOL_rcvWwv(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binWwv(int, const uint8_t*, int) { return 0; }
int PROTOCOL_rcvMergeRequest(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binMergeRequest(int, const uint8_t*, int) { return 0; }
int PROTOCOL_rcvMergedDx(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binMergedDx(int, const uint8_t*, int) { return 0; }
int PROTOCOL_rcvMergedWwv(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binMergedWwv(int, const uint8_t*, int) { return 0; }
int PROTOCOL_rcvUserInfo(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binUserInfo(int, const uint8_t*, int) { return 0; }
int PROTOCOL_rcvWcy(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binWcy(int, const uint8_t*, int) { return 0; }
void PROTOCOL_dxLineToPc11(int, std::string&) {}

int PROTOCOL_sendDx(int, std::string_view, std::string_view, int64_t, std::string_view, std::string_view,
                    std::string_view, std::string_view, int) {
  return 0;
}
int PROTOCOL_sendAnnounce(int, std::string_view, std::string_view, std::string_view, std::string_view, int,
                          std::string_view, int) {
  return 0;
}
int PROTOCOL_sendTalk(int, std::string_view, std::string_view, std::string_view, std::string_view,
                      std::string_view, int, std::string_view, int) {
  return 0;
}
int PROTOCOL_sendConference(int, std::string_view, std::string_view, std::string_view, int) { return 0; }
int PROTOCOL_sendWwv(int, std::string_view, std::string_view, int, int, int, std::string_view, std::string_view,
                     std::string_view, int) {
  return 0;
}
int PROTOCOL_sendWcy(int, std::string_view, std::string_view, int, int, int, int, int, std::string_view,
                     std::string_view, std::string_view, std::string_view, std::string_view, int) {
  return 0;
}
// Until the relay is built, a changed user record stays on this node.
void PROTOCOL_sendUserInfo(int, std::string_view, std::string_view, std::string_view, int, int) {}
