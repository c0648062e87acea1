// Winsock start-up for the whole program: the main window starts it before
// discovery and the session and cleans it up at the very end; the "-ip" mode
// and the tools do the same around their session. Windows only.
#pragma once

#ifdef _WIN32
// Starts Winsock 2.2. Returns 0 or the WSAStartup error.
int WinsockStart();
// Ends one successful WinsockStart.
void WinsockStop();
#endif
