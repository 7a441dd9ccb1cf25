#pragma once

#define IDD_PROGRESS 101
#define IDC_LOG 1002
