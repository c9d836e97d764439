#pragma once

// The SDK's WebView2.h includes the Windows SDK's EventToken.h, which MinGW-w64 does not have. This is the
// one declaration it needs from there: the token by which an event handler is removed again.
typedef struct EventRegistrationToken {
    __int64 value;
} EventRegistrationToken;
