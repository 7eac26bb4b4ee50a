#pragma once

#include <QString>

#include <exception>

// The readable description of a failure thrown by an engine, a formatter or the microphone.
QString describeFailure(const std::exception& error);
QString describeFailure(std::exception_ptr error);
