#pragma once
// A rename that never replaces what lies at the target (a file, a folder or a symbolic link).

#include <QString>

enum TRenameOutcome { rnRenamed, rnTargetExists, rnFailed };

// AError receives the system's text when the rename fails for another reason than an existing target.
TRenameOutcome RenameNoReplace(const QString &AFrom, const QString &ATo, QString &AError);
