#pragma once

namespace lmr {

// SIGTERM (what systemd's stop and launchd send) and SIGINT (Ctrl-C) end the daemon the way a
// "shutdown" request does, not by their default action: they are blocked in every thread from
// the start of the daemon's work, and the thread that waits for them asks for the shutdown.

// Blocks them in the calling thread and so in every thread it starts afterwards; called before
// the daemon starts any. The programs it starts get an empty mask back.
void blockEndingSignals();

// Waits until one of them arrives (one that came earlier is taken at once); its name ("SIGTERM",
// "SIGINT").
const char* waitForEndingSignal();

} // namespace lmr
