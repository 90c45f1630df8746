// The version check as the launcher runs it: the check itself is the update layer's; its
// results are kept in LauncherState. Every function here runs on the main thread.
#pragma once

// Runs the check to its end on the calling thread and stores its results (and, after an HTTP
// error with offline play, whether the game is installed). The start-up check runs this way,
// before any window exists.
void retryHttp();

// Starts the same check on a thread of its own, for RETRY: the frame loop keeps drawing and
// handling the close box meanwhile, and LauncherState::checking is true until the results are
// stored. Does nothing while a check is running.
void startRetryCheck();

// Stores the results of a RETRY check that has ended and clears checking; called once a
// frame. Returns whether it stored results this time. A check still running when the
// launcher ends is abandoned: nothing waits for it.
bool collectRetryCheck();
