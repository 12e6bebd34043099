// The fork server's children are the caller's own (it waits for them and reads their exit
// status), they hold what the caller shared with the server, and they are handed out in the
// order they were asked for.
#include "tools/zvmig/fork_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zvmig::cli {
namespace {

// What every child of these tests runs: reads one byte, writes its parent's pid and the byte
// back, and ends with the byte as its exit status.
void Echo(int recordsFd, int inputFd) {
  char c = 0;
  if (read(inputFd, &c, 1) != 1) _exit(100);
  const int32_t message[2] = {static_cast<int32_t>(getppid()), c};
  if (write(recordsFd, message, sizeof message) != static_cast<ssize_t>(sizeof message)) {
    _exit(101);
  }
  _exit(c);
}

bool HungUp(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
}

TEST(ForkServerTest, ChildrenAreTheCallersAndComeInTheOrderAskedFor) {
  ForkServer server;
  std::string error;
  ASSERT_TRUE(server.Start(Echo, &error)) << error;
  // Asked for before any is taken: the server answers them together.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(server.Request());
  EXPECT_EQ(server.pending(), 3);
  std::vector<ForkServer::Child> children(3);
  for (auto& child : children) ASSERT_TRUE(server.Receive(&child, &error)) << error;
  EXPECT_EQ(server.pending(), 0);
  // One more, asked for alone.
  ForkServer::Child last;
  ASSERT_TRUE(server.Request());
  ASSERT_TRUE(server.Receive(&last, &error)) << error;
  children.push_back(last);

  for (size_t i = 0; i < children.size(); ++i) {
    SCOPED_TRACE(i);
    const ForkServer::Child& child = children[i];
    ASSERT_GT(child.pid, 0);
    const char c = static_cast<char>(10 + i);
    ASSERT_EQ(write(child.inputFd, &c, 1), 1);
    int32_t message[2] = {};
    ASSERT_EQ(read(child.recordsFd, message, sizeof message), static_cast<ssize_t>(sizeof message));
    EXPECT_EQ(message[0], getpid());  // adopted before it was handed out
    EXPECT_EQ(message[1], c);
    int status = 0;
    ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c);
    close(child.inputFd);
    close(child.recordsFd);
  }
}

TEST(ForkServerTest, WhatIsSharedIsHeldByTheServerAndEveryLaterChild) {
  int shared[2];
  ASSERT_EQ(pipe2(shared, O_CLOEXEC), 0);
  ForkServer server;
  std::string error;
  ASSERT_TRUE(server.Start(Echo, &error)) << error;
  ASSERT_TRUE(server.Share(shared[1]));
  close(shared[1]);  // the server's copy (and its children's) is all that is left
  ForkServer::Child child;
  ASSERT_TRUE(server.Request());
  ASSERT_TRUE(server.Receive(&child, &error)) << error;
  EXPECT_FALSE(HungUp(shared[0]));

  server.Stop();
  EXPECT_FALSE(server.running());
  EXPECT_FALSE(HungUp(shared[0]));  // the child still holds it

  const char c = 1;
  ASSERT_EQ(write(child.inputFd, &c, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
  EXPECT_TRUE(HungUp(shared[0]));
  close(shared[0]);
  close(child.inputFd);
  close(child.recordsFd);

  // A stopped server gives no child.
  EXPECT_FALSE(server.Request());
  ForkServer::Child none;
  EXPECT_FALSE(server.Receive(&none, &error));
}

}  // namespace
}  // namespace zvmig::cli
