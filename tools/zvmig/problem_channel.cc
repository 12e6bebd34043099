/*
 * Reads back the problem records the library leaves in an anonymous file and sorts them into a
 * tally. InProcessChannel::Open makes the file and puts its descriptor number in the environment.
 * Drain then feeds the file's bytes to a RecordReader, passes each whole record to
 * ProblemTally::Add and empties the file for the next call. Damage is itself recorded as a
 * failure, so that it shows in the counts.
 */
#include "tools/zvmig/problem_channel.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "migrate/fax_seq_format.h"
#include "zvmig/zvmig.h"

namespace zvmig::cli {

// The text is taken by its stated length, so it may hold line feeds. For "handle 2\n17\n" the
// space is at 6 and the header ends at 8; the text is bytes 9 and 10, and byte 11 must be the
// closing line feed. Once broken, the reader stays broken.
bool RecordReader::Next(ProblemRecord* record) {
  if (broken_) return false;
  size_t lf = buffer_.find('\n');
  if (lf == std::string::npos) {
    if (buffer_.size() > 64) broken_ = true;  // no header is this long
    return false;
  }
  size_t space = buffer_.find(' ');
  if (space == std::string::npos || space > lf || space == 0) {
    broken_ = true;
    return false;
  }
  const std::string digits = buffer_.substr(space + 1, lf - space - 1);
  // At most nine digits keep the length below 1000000000, so the conversion cannot overflow.
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    broken_ = true;
    return false;
  }
  const size_t length = std::strtoul(digits.c_str(), nullptr, 10);
  // The record has not fully arrived: the buffer is left as it is, so that Feed can add the rest
  // and Next can try again.
  if (buffer_.size() < lf + 1 + length + 1) return false;
  if (buffer_[lf + 1 + length] != '\n') {
    broken_ = true;
    return false;
  }
  record->kind = buffer_.substr(0, space);
  record->text = buffer_.substr(lf + 1, length);
  buffer_.erase(0, lf + 1 + length + 1);
  return true;
}

std::string EncodeRecord(const std::string& kind, const std::string& text) {
  return kind + " " + std::to_string(text.size()) + "\n" + text + "\n";
}

bool ProblemTally::Add(const ProblemRecord& record) {
  if (record.kind == "failure") {
    failures.push_back(record.text);
    return true;
  }
  if (record.kind == "passed") {
    size_t tab = record.text.find('\t');
    if (tab == std::string::npos) {
      passedOver["other"].insert(record.text);
    } else {
      passedOver[record.text.substr(0, tab)].insert(record.text.substr(tab + 1));
    }
    return true;
  }
  // The text is two counts, as in "3 1": the first strtol stops at the space, and the second goes
  // on from there.
  if (record.kind == "entries") {
    char* end = nullptr;
    long k = std::strtol(record.text.c_str(), &end, 10);
    long d = std::strtol(end, nullptr, 10);
    // -1 means that no entries record came, so the first one starts from 0; otherwise every sum
    // would be one short.
    kept = (kept < 0 ? 0 : kept) + k;
    leftOut = (leftOut < 0 ? 0 : leftOut) + d;
    return true;
  }
  if (record.kind == "handle") {
    // Anything but an allocatable handle in decimal is a damaged record, counted as a failure
    // rather than taken for a handle that could then be given back wrongly.
    const std::string& t = record.text;
    unsigned long h = 0;
    // Checking the characters first matters because strtoul itself would accept leading blanks and
    // signs.
    bool ok = !t.empty() && t.size() <= 5 && t.find_first_not_of("0123456789") == std::string::npos;
    if (ok) h = std::strtoul(t.c_str(), nullptr, 10);
    if (ok && h >= fax_seq::kFirstHandle && h <= fax_seq::kLastHandle) {
      handles.push_back(static_cast<uint16_t>(h));
    } else {
      failures.push_back("the library reported a malformed event handle: " + t);
    }
    return true;
  }
  return false;
}

size_t ProblemTally::PassedOverCount() const {
  size_t n = 0;
  for (const auto& [reason, paths] : passedOver) n += paths.size();
  return n;
}

InProcessChannel::~InProcessChannel() {
  if (fd_ >= 0) close(fd_);
}

bool InProcessChannel::Open(std::string* error) {
  fd_ = memfd_create("zvmig-problems", MFD_CLOEXEC);
  if (fd_ < 0) {
    *error = std::string("cannot make the problem channel: ") + std::strerror(errno);
    return false;
  }
  setenv(ZVMIG_PROBLEM_FD_ENV, std::to_string(fd_).c_str(), 1);
  return true;
}

ProblemTally InProcessChannel::Drain() {
  ProblemTally tally;
  if (fd_ < 0) return tally;
  RecordReader reader;
  char buf[4096];
  // The file is read from its start, whatever offset the writes left.
  if (lseek(fd_, 0, SEEK_SET) == 0) {
    ssize_t n;
    while ((n = read(fd_, buf, sizeof buf)) > 0) reader.Feed(buf, static_cast<size_t>(n));
  }
  ProblemRecord record;
  while (reader.Next(&record)) tally.Add(record);
  // By now every whole record has been taken out, so bytes still in the buffer are a damaged or
  // cut-off record.
  if (reader.Broken()) tally.failures.push_back("the library's problem records could not be read");
  // Truncating does not move the offset, so it is set back as well; a write at the old offset
  // would put a hole of zero bytes before the next record.
  if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) {
    tally.failures.push_back("the problem channel could not be emptied");
  }
  return tally;
}

std::string FirstLine(const std::string& text) {
  size_t lf = text.find('\n');
  return lf == std::string::npos ? text : text.substr(0, lf) + " ...";
}

}  // namespace zvmig::cli
