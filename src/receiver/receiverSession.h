// The whole life of a receiver once its NetBIOS name is registered.
#pragma once

// Listens for the sender, answers every header and the end message, and listens again unless
// /X is set. Returns 0, 1, 2, 31, 32, 33 or 45.
int runReceiver();
