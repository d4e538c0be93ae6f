#include "transport/nodecall.h"

namespace {
std::string nodeCall = "NOCALL";
}  // namespace

const std::string& TRANSPORT_nodeCall() { return nodeCall; }

void TRANSPORT_setNodeCall(std::string_view call) {
  nodeCall.assign(call.substr(0, TRANSPORT_CALL_MAX));
  size_t nul = nodeCall.find('\0');
  if (nul != std::string::npos) nodeCall.resize(nul);
}
