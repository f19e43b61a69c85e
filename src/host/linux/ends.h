// What must be undone however the process ends: a tone left sounding, the
// keyboard lights of a virtual console. Each action is async-signal-safe
// and harmless when repeated; they run at a normal exit, at a crash signal
// and at a fatal signal that the process does not otherwise handle.
#pragma once

namespace host {

using EndAction = void (*)();

// Adds fn once (a second add of the same fn is ignored; at most 8).
void AddEndAction(EndAction fn);
// Runs every action (async-signal-safe).
void RunEndActions();
// Installs the handlers that run the actions and then let the signal do
// what it would have done (crash signals, SIGINT, SIGQUIT, and exit()).
void InstallEndHandlers();

}  // namespace host
