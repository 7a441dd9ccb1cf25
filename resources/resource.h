/*
 * Numeric ids for the progress dialog and its three controls.
 */
#pragma once

#define IDD_PROGRESS 101
#define IDC_LOG 1002
#define IDC_STATUS 1003
#define IDC_PROGRESS 1004
