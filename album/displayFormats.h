#pragma once
// The texts of the download list's size, progress and speed cells, of the total speed and of the time left.

#include <QString>

#include <optional>

// "512", "1.50KB", "15.0MB", "150MB", "1.50GB", ...
QString FormatSize(qint64 ASize);
// Two decimals with a comma between thousands: "512.00 B/S", "1.50 KB/S", "1,024.00 MB/S".
QString FormatSpeed(double ASpeed);
// "45.67%"; for a resource of unknown size (0), the bytes received so far as FormatSize gives them.
QString ProgressText(qint64 ABytesProceed, qint64 AResourceSize);
// "03:07", "1:02:03"; "--:--" when not known.
QString FormatDuration(std::optional<double> ASeconds);
