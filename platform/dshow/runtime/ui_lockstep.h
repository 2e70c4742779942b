// Sources played as fast as the program takes them keep in step with the program's
// user-interface thread: the next frame leaves only once that thread has handled every message
// posted to it so far (so an event's end is finalised before another frame arrives).
#pragma once

// Takes the calling thread as the user-interface thread to keep in step with, unless the process
// has chosen lockstep hooks of its own. Called by every new graph: the program builds its graphs
// on its user-interface thread.
void AdoptUiThreadForLockstep();
