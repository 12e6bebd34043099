#include "tools/zvmig/fork_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <vector>

namespace zvmig::cli {
namespace {

constexpr char kFork = 'f';
constexpr char kShare = 's';
// Children one middle process forks at most (its pids go through one pipe write at once).
constexpr size_t kMostAtOnce = 64;

// Sends one message of `size` bytes with up to two descriptors (-1: none).
bool SendWithFds(int sock, const void* data, size_t size, int fd1, int fd2) {
  iovec iov{const_cast<void*>(data), size};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
  int fds[2] = {fd1, fd2};
  const size_t count = fd1 < 0 ? 0 : (fd2 < 0 ? 1 : 2);
  if (count > 0) {
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(count * sizeof(int));
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(count * sizeof(int));
    std::memcpy(CMSG_DATA(c), fds, count * sizeof(int));
  }
  ssize_t n;
  while ((n = sendmsg(sock, &msg, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(size);
}

// Receives one message into data (exactly `size` bytes, or the result is false) and the
// descriptors that came with it (-1 where none came). Descriptors of a message that is not
// taken are closed.
bool ReceiveWithFds(int sock, void* data, size_t size, int* fd1, int* fd2, bool* ended) {
  *fd1 = *fd2 = -1;
  *ended = false;
  iovec iov{data, size};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  while ((n = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (n == 0) *ended = true;
  std::vector<int> got;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      got.push_back(fd);
    }
  }
  const bool whole =
      n == static_cast<ssize_t>(size) && (msg.msg_flags & MSG_CTRUNC) == 0 && got.size() <= 2;
  if (!whole) {
    for (int fd : got) close(fd);
    return false;
  }
  if (got.size() > 0) *fd1 = got[0];
  if (got.size() > 1) *fd2 = got[1];
  return true;
}

void CloseAll(std::initializer_list<int> fds) {
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
}

// `count` children: a middle process forks them and ends, so that their parent becomes the
// server's parent (its subreaper); the replies go out only once the middle process is reaped.
// Each reply is a child's pid (or -errno) with the parent's ends of its two pipes, in the order
// the requests came.
void ForkSome(int sock, const ForkServer::Body& body, size_t count) {
  struct Pipes {
    int records[2] = {-1, -1};
    int input[2] = {-1, -1};
    int32_t answer = 0;
  };
  std::vector<Pipes> children(count);
  for (auto& c : children) {
    if (pipe2(c.records, O_CLOEXEC) != 0 || pipe2(c.input, O_CLOEXEC) != 0) c.answer = -errno;
  }
  int told[2] = {-1, -1};
  int32_t failed = 0;  // the middle process could not be made
  if (pipe2(told, O_CLOEXEC) != 0) {
    failed = -errno;
  } else {
    pid_t middle = fork();
    if (middle == 0) {
      close(told[0]);
      std::vector<int32_t> pids(count);
      for (size_t i = 0; i < count; ++i) {
        Pipes& c = children[i];
        if (c.answer != 0) {
          pids[i] = c.answer;
          continue;
        }
        pid_t pid = fork();
        if (pid == 0) {
          CloseAll({sock, told[1]});
          for (auto& other : children) {
            if (&other == &c) continue;
            CloseAll({other.records[0], other.records[1], other.input[0], other.input[1]});
          }
          CloseAll({c.records[0], c.input[1]});
          body(c.records[1], c.input[0]);
          _exit(1);
        }
        pids[i] = pid > 0 ? static_cast<int32_t>(pid) : -errno;
        if (pid > 0) setpgid(pid, pid);  // so that a kill of its group reaches it at once
      }
      size_t size = pids.size() * sizeof(int32_t);
      ssize_t ignored = write(told[1], pids.data(), size);
      (void)ignored;
      _exit(0);
    }
    close(told[1]);
    told[1] = -1;
    if (middle < 0) {
      failed = -errno;
    } else {
      while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
      }
      // Written before the middle process ended: a pipe holds this much at once.
      std::vector<int32_t> pids(count, -ECHILD);
      const ssize_t want = static_cast<ssize_t>(count * sizeof(int32_t));
      if (read(told[0], pids.data(), static_cast<size_t>(want)) != want) failed = -ECHILD;
      for (size_t i = 0; i < count && failed == 0; ++i) children[i].answer = pids[i];
    }
  }
  for (auto& c : children) {
    int32_t answer = failed != 0 ? failed : c.answer;
    if (answer > 0) {
      SendWithFds(sock, &answer, sizeof answer, c.records[0], c.input[1]);
    } else {
      if (answer == 0) answer = -EIO;
      SendWithFds(sock, &answer, sizeof answer, -1, -1);
    }
    CloseAll({c.records[0], c.records[1], c.input[0], c.input[1]});
  }
  CloseAll({told[0], told[1]});
}

[[noreturn]] void Serve(int sock, const ForkServer::Body& body) {
  std::vector<int> shared;  // held open so that every child inherits them
  while (true) {
    char op = 0;
    int fd1 = -1, fd2 = -1;
    bool ended = false;
    if (!ReceiveWithFds(sock, &op, sizeof op, &fd1, &fd2, &ended)) {
      if (ended) _exit(0);  // the parent is done (or gone)
      continue;
    }
    if (op == kShare) {
      if (fd1 >= 0) shared.push_back(fd1);
      if (fd2 >= 0) close(fd2);
      continue;
    }
    CloseAll({fd1, fd2});
    if (op != kFork) continue;
    // Every request already waiting is answered by the same middle process.
    size_t count = 1;
    while (count < kMostAtOnce) {
      char more = 0;
      ssize_t n = recv(sock, &more, sizeof more, MSG_DONTWAIT | MSG_PEEK);
      if (n != 1 || more != kFork) break;
      n = recv(sock, &more, sizeof more, MSG_DONTWAIT);
      if (n != 1) break;
      ++count;
    }
    ForkSome(sock, body, count);
  }
}

}  // namespace

bool ForkServer::Start(Body body, std::string* error) {
  if (running()) return true;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
    *error = std::string("socketpair: ") + strerror(errno);
    return false;
  }
  // The children the server forks are orphaned at once, and this process adopts them.
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    *error = std::string("cannot adopt the children: ") + strerror(errno);
    CloseAll({sv[0], sv[1]});
    return false;
  }
  std::cout.flush();
  std::cerr.flush();
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    *error = std::string("fork: ") + strerror(errno);
    CloseAll({sv[0], sv[1]});
    return false;
  }
  if (pid == 0) {
    close(sv[0]);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    setpgid(0, 0);  // a terminal's Ctrl-C is the parent's to handle
    // A child writing to a pipe the parent closed is told so (EPIPE) rather than killed.
    signal(SIGPIPE, SIG_IGN);
    Serve(sv[1], body);
  }
  close(sv[1]);
  sock_ = sv[0];
  pid_ = pid;
  pending_ = 0;
  return true;
}

bool ForkServer::Share(int fd) {
  const char op = kShare;
  return running() && SendWithFds(sock_, &op, sizeof op, fd, -1);
}

bool ForkServer::Request() {
  const char op = kFork;
  if (!running()) return false;
  if (!SendWithFds(sock_, &op, sizeof op, -1, -1)) {
    Stop();
    return false;
  }
  ++pending_;
  return true;
}

bool ForkServer::Receive(Child* child, std::string* error) {
  *child = Child();
  if (!running() || pending_ == 0) {
    *error = "no child was asked for";
    return false;
  }
  int32_t answer = 0;
  int fd1 = -1, fd2 = -1;
  bool ended = false;
  const bool got = ReceiveWithFds(sock_, &answer, sizeof answer, &fd1, &fd2, &ended);
  --pending_;
  if (!got || answer <= 0 || fd1 < 0 || fd2 < 0) {
    CloseAll({fd1, fd2});
    if (!got) {
      *error = ended ? "the process that forks the children ended"
                     : "the process that forks the children sent an unreadable reply";
    } else {
      *error = std::string("fork: ") + strerror(answer < 0 ? -answer : EIO);
    }
    Stop();
    return false;
  }
  child->pid = static_cast<pid_t>(answer);
  child->recordsFd = fd1;
  child->inputFd = fd2;
  return true;
}

void ForkServer::Stop() {
  if (sock_ >= 0) close(sock_);
  sock_ = -1;
  pending_ = 0;
  if (pid_ > 0) {
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

}  // namespace zvmig::cli
