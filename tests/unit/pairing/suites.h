#pragma once

// The pairing area runs several test classes in one program.
namespace vx::test {
int runPairingClientTests(int argc, char** argv);
int runQRScreenTests(int argc, char** argv);
} // namespace vx::test
