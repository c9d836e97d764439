#pragma once

// WebView2.h includes this header of the Windows SDK, which MinGW-w64 does not ship. Its one type is the token
// that every add_* event registration of the webview returns and every remove_* takes back.
typedef struct EventRegistrationToken {
    __int64 value;
} EventRegistrationToken;
