#include <cstdio>

#include "platform/system.h"
#include "platform/thread.h"
#include "platform/ui.h"

bool UI_onlyCopy(const std::string& lockFile) { return INSTANCE_acquire(lockFile); }

void UI_processEnds() {}

void UI_alreadyActive() { std::fputs("Orvex already active\n", stderr); }

void UI_run(std::function<void()> node) {
  Thread worker(std::move(node));
  worker.join();  // the node ends the process through MAIN_exit
  PROCESS_exit(0);
}
