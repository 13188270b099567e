// What the server knows about saving its configuration: the reason of a failed step in words,
// and whether the last configuration save (ZelkServer::ConfigurationSave, at the stop) saved
// every part. A save that leaves a part unsaved says which and why on the error stream, and the
// process then ends with 1 (ServerMain.cpp).
#pragma once

#include <string>

// The message of the exception being handled, without its line ends; for anything that is not
// a std::exception, or whose message cannot be read, a text that says so. Call only in a catch.
std::string CurrentExceptionReason() noexcept;

// True until a configuration save leaves a part unsaved; each save sets it again.
bool ConfigurationSavedInFull();
