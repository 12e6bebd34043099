// The replacement of BuildReplacementPath (rewrite/ini_rewrite.h) described rather than built,
// for the writers that put it straight where it goes, once per path of a large file: the
// replacer is set up once per file with the new prefix and the new user name.
#ifndef ZVMIG_REWRITE_PATH_REPLACEMENT_H_
#define ZVMIG_REWRITE_PATH_REPLACEMENT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/byte_search.h"

namespace zvmig {

inline constexpr std::string_view kSlashUserSegment = "/USER/";
inline constexpr std::string_view kBackslashUserSegment = "\\USER\\";

// memcpy of n bytes that are mostly few (a prefix, a user name): two moves that may overlap
// stay inside both the source and the destination, and no call is made.
[[gnu::always_inline]] inline void CopyShort(char* to, const char* from, size_t n) {
  auto move = [&](size_t at, auto word) {
    std::memcpy(&word, from + at, sizeof word);
    std::memcpy(to + at, &word, sizeof word);
  };
  if (n >= 8 && n <= 16) {
    move(0, uint64_t{});
    move(n - 8, uint64_t{});
  } else if (n >= 4 && n < 8) {
    move(0, uint32_t{});
    move(n - 4, uint32_t{});
  } else if (n > 16) {
    std::memcpy(to, from, n);
  } else {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

// Whether a user segment that begins inside old could be in a text that holds old: some end of
// old is the beginning of the segment, or old holds it whole. Where it cannot, the first user
// segment of a path that begins with old is looked for from old's end on.
bool SegmentMayBeginIn(std::string_view old, std::string_view segment);

// The user name the user segment takes: newUserDir without its "/"; empty while no user has
// been migrated in this load.
std::string_view NewUserName();

// A replacement: the parts it begins with (the new prefix, then maybe the user segment and the
// new user name), none of them inside the piece, and the rest of the piece it ends with.
struct ReplacementPlan {
  std::string_view head[3];
  size_t heads = 0;
  std::string_view tail;  // a suffix of the piece
  size_t length = 0;      // of the whole replacement
};

class PathReplacer {
 public:
  // Both texts must outlive the replacer.
  PathReplacer(std::string_view newPrefix, std::string_view newUser)
      : newPrefix_(newPrefix),
        newUser_(newUser),
        slash_(kSlashUserSegment),
        backslash_(kBackslashUserSegment) {}

  // The replacement of piece, which begins with the old prefix (oldLength characters), by the
  // rule of BuildReplacementPath.
  [[gnu::always_inline]] ReplacementPlan Plan(std::string_view piece, size_t oldLength) const {
    const bool slash = oldLength < piece.size() && piece[oldLength] == '/';
    const ByteSearch& segment = slash ? slash_ : backslash_;
    return PlanAt(piece, oldLength, segment.Find(piece.data(), piece.size(), 0));
  }
  // The same when the caller has found where the user segment of the piece first begins (at,
  // npos for nowhere): "/USER/" when a slash follows the old prefix, "\USER\" otherwise.
  [[gnu::always_inline]] ReplacementPlan PlanAt(std::string_view piece, size_t oldLength,
                                                size_t at) const {
    ReplacementPlan plan;
    const char c = oldLength < piece.size() ? piece[oldLength] : '\0';
    plan.head[plan.heads++] = newPrefix_;
    if (at == std::string_view::npos) {
      plan.tail = piece.substr(oldLength < piece.size() ? oldLength : piece.size());
    } else if (newUser_.empty()) {
      // No user migrated yet in this load: a path into a user's directory keeps naming that
      // user rather than losing the name.
      plan.tail = piece.substr(at);
    } else {
      const std::string_view text = c == '/' ? kSlashUserSegment : kBackslashUserSegment;
      const size_t nameStart = at + text.size();
      size_t nameEnd = c != '\0' ? piece.find(c, nameStart) : std::string_view::npos;
      if (nameEnd == std::string_view::npos) nameEnd = piece.find(' ', nameStart);
      if (nameEnd == std::string_view::npos) nameEnd = piece.size();
      plan.head[plan.heads++] = text;
      plan.head[plan.heads++] = newUser_;
      plan.tail = piece.substr(nameEnd);
    }
    plan.length = plan.tail.size();
    for (size_t i = 0; i < plan.heads; ++i) plan.length += plan.head[i].size();
    return plan;
  }

  // Writes the planned replacement (plan.length bytes) at out, which may be the piece's own
  // first byte: the rest of the piece is moved first, the head parts are put before it.
  static void Write(const ReplacementPlan& plan, char* out) {
    const size_t headLength = plan.length - plan.tail.size();
    if (plan.tail.data() != out + headLength) {
      std::memmove(out + headLength, plan.tail.data(), plan.tail.size());
    }
    for (size_t i = 0; i < plan.heads; ++i) {
      std::memcpy(out, plan.head[i].data(), plan.head[i].size());
      out += plan.head[i].size();
    }
  }

 private:
  std::string_view newPrefix_;
  std::string_view newUser_;
  ByteSearch slash_;
  ByteSearch backslash_;
};

}  // namespace zvmig

#endif  // ZVMIG_REWRITE_PATH_REPLACEMENT_H_
