#pragma once

// Diagnostics go to standard output, where the updater's log picks them up.
void ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The system's text for the last failure, then the message right after it.
void ReportSystemError();
void ReportSystemError(const char* format, ...) __attribute__((format(printf, 1, 2)));
