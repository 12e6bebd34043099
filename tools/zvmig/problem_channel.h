// The host's end of the library's problem channel (ZVMIG_PROBLEM_FD_ENV in the public header):
// the records a load writes, read apart from FAXINST.LOG so that every problem is counted for
// the call, or the user, that met it.
#ifndef ZVMIG_TOOLS_ZVMIG_PROBLEM_CHANNEL_H_
#define ZVMIG_TOOLS_ZVMIG_PROBLEM_CHANNEL_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zvmig::cli {

struct ProblemRecord {
  std::string kind;  // "failure", "passed", "entries", "handle", or a kind of the host's own
  std::string text;
};

// Splits a byte stream into records as they arrive ("KIND LENGTH\nTEXT\n").
class RecordReader {
 public:
  void Feed(const char* data, size_t size) { buffer_.append(data, size); }
  // The next whole record; false when none is complete yet or the stream is malformed.
  bool Next(ProblemRecord* record);
  // Bytes that do not form a record (a malformed stream, or one cut off).
  bool Broken() const { return broken_ || !buffer_.empty(); }

 private:
  std::string buffer_;
  bool broken_ = false;
};

// One record as the stream holds it.
std::string EncodeRecord(const std::string& kind, const std::string& text);

// What the records of one user, or one call, tell.
struct ProblemTally {
  std::vector<std::string> failures;                        // the entries' texts, in order
  std::map<std::string, std::set<std::string>> passedOver;  // reason -> paths
  long kept = -1;                                           // entries records, summed
  long leftOut = -1;
  std::vector<uint16_t> handles;  // event handles taken, in the order the load took them

  // Takes a library record; false when it is none of the library's kinds.
  bool Add(const ProblemRecord& record);
  size_t PassedOverCount() const;
};

// The channel of a host that calls the library in its own process: an anonymous file named
// by the environment before the library is loaded, read back and emptied after each call.
class InProcessChannel {
 public:
  InProcessChannel() = default;
  ~InProcessChannel();
  InProcessChannel(const InProcessChannel&) = delete;
  InProcessChannel& operator=(const InProcessChannel&) = delete;

  // Creates the file and sets the environment; call before LoadLibrary.
  bool Open(std::string* error);
  // The records written since the last call.
  ProblemTally Drain();

 private:
  int fd_ = -1;
};

// The first line of a failure's text, for one-line messages.
std::string FirstLine(const std::string& text);

}  // namespace zvmig::cli

#endif  // ZVMIG_TOOLS_ZVMIG_PROBLEM_CHANNEL_H_
