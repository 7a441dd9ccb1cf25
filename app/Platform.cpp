/*
 * Binds the entries of g_platform to the real Windows calls.
 */
#include "app/Platform.h"

#include <shlobj.h>

PlatformSeam g_platform = {IsUserAnAdmin, MessageBoxA, MessageBoxW, Sleep};
