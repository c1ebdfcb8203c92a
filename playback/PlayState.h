#pragma once
// The play state that the controller keeps and the compositors, the cache and the presentation's
// host read. The numbers are the ones these have always compared and stored.
enum PlayState { eForwardByTime = 0, eForwardByCount = 1, ePaused = 2, eStopped = 3, eReverse = 4 };
