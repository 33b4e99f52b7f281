#pragma once
// A bound on a program's end. Once the event loop has ended, what is left is to let go: the files
// are closed or flushed line by line by then, and the threads that still run are asked to stop.
// One that cannot (a read from a share that went away blocks in the kernel) would keep the process
// alive for good, the session's end or a service stop waiting on it.
namespace orvanel {

// From now on, a process not ended within `seconds` ends with `status`, after a line on the
// standard error that says so. Called once, as the end begins; nothing takes it back.
void boundTheEnd(int seconds, int status, const char* program);

}  // namespace orvanel
