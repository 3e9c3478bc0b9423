#pragma once
// What assistive technology reads of a selector: its name is what it selects (its label, as set with
// setAccessibleName), its value the current item. Qt's own combo box on Linux gives the current item as
// the name as well, so a screen reader would announce "5" for "同时下载的最大任务数".

// Registers the selectors' accessibility once per process; AClassName is the selector class's own name.
void RegisterSelectorAccessible(const char *AClassName);
