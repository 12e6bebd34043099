// A small process that forks the migration's children for the parent.
//
// A fork costs the process that forks in proportion to the memory it has touched: its page
// tables are copied, and every page it writes afterwards faults once to be copied. The
// migrating parent holds every user's names and results, so a fork of it costs more with every
// user of the run, and at several jobs at once the parent is the run's bottleneck. The server is
// forked from the parent early, while the parent is still small, and forks each child from
// there; the parent only asks and receives.
//
// Each child is the parent's own all the same (it waits for it, ends it and puts it in a
// process group as for a child it forked itself): the server forks a short-lived middle
// process, which forks the child and ends at once, and the parent, the run's subreaper, adopts
// the orphan. A reply reaches the parent only once the middle process is reaped, so the child
// it names is already the parent's.
//
// A child gets two pipes whose other ends come to the parent with the reply: one it writes its
// records to, one it reads from. What the child runs is the body given to Start; it never
// returns.
#ifndef ZVMIG_TOOLS_ZVMIG_FORK_SERVER_H_
#define ZVMIG_TOOLS_ZVMIG_FORK_SERVER_H_

#include <sys/types.h>

#include <functional>
#include <string>

namespace zvmig::cli {

class ForkServer {
 public:
  // What a child runs: its end of the records pipe (to write) and of the other (to read).
  using Body = std::function<void(int recordsFd, int inputFd)>;

  struct Child {
    pid_t pid = -1;
    int recordsFd = -1;  // the parent reads the child's records here
    int inputFd = -1;    // and writes to the child here
  };

  ForkServer() = default;
  ForkServer(const ForkServer&) = delete;
  ForkServer& operator=(const ForkServer&) = delete;
  ~ForkServer() { Stop(); }

  // Forks the server. The server and every child die with the calling process. False (with
  // *error) when it cannot be started; the caller then forks its children itself.
  bool Start(Body body, std::string* error);
  bool running() const { return sock_ >= 0; }

  // Hands the server a descriptor every child forked from then on inherits (the server keeps
  // its own copy open).
  bool Share(int fd);

  // Asks for a child; its reply is read by Receive. Requests are answered in order.
  bool Request();
  // Requests asked and not received yet.
  int pending() const { return pending_; }
  // Readable when a reply has come (poll it while a request is pending).
  int replyFd() const { return sock_; }
  // Reads the next reply, waiting for it. False (and the server is stopped) when it cannot be
  // read or the server could not fork; *error says why.
  bool Receive(Child* child, std::string* error);

  // Ends the server and waits for it. Children already forked are not touched.
  void Stop();

 private:
  int sock_ = -1;
  pid_t pid_ = -1;
  int pending_ = 0;
};

}  // namespace zvmig::cli

#endif  // ZVMIG_TOOLS_ZVMIG_FORK_SERVER_H_
