// The self-pipe a program's signal handlers write to, so that the one poll()
// it blocks in wakes for a signal. One per process, shared by its waits.
#pragma once

namespace host::signal_pipe {

// Makes the pipe (non-blocking, closed on exec) the first time; without
// one, ReadFd() is -1 and the waits run on their own timeouts.
void Open();
// The end to poll for POLLIN; -1 when there is no pipe.
int ReadFd();
// From a signal handler: one byte into the pipe; errno is kept.
void Notify();
// Takes out every byte waiting, so that the next poll() blocks again.
void Drain();

}  // namespace host::signal_pipe
