#pragma once

// Resource numbers of the images linked into every Veltrax program, shared by
// veltrax.rc and the code. Image N of the image list is icon 100 + N.
#define VELTRAX_ICON_TOOLBAR 101
#define VELTRAX_ICON_ENABLED 102
#define VELTRAX_ICON_DISABLED 103
#define VELTRAX_ICON_KILL 104
