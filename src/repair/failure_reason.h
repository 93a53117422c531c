#pragma once
// The system's reason of a failed file operation, as the failure lines and
// boxes give it after what happened.

#include <string>

#include "platform/files.h"

namespace adrfix::repair {

// The reason of a failed file operation that gave `code`: the system's text
// when the files know the errno behind it ("Permission denied"), else the
// text of the code ("ACCESS DENIED", "Disk write error"); "" for code 0.
std::string FailureReason(const platform::Files& files, int code);

// The reason a directory could not be locked: the system's reason as above,
// or that the file system gives no locks.
std::string LockFailureReason(const platform::Files& files, int code);

}  // namespace adrfix::repair
