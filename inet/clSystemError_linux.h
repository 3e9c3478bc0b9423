#pragma once
// The operating system's text for its error codes. A port to another system replaces this header and its
// implementation file.

#include <QString>

#include <optional>

// The system's text for an errno value; none for a value the system does not know.
std::optional<QString> SystemErrorMessage(int AErrorCode);
