// "Add All GIF File(s) In Folder": the chosen folder's tree walked, and every
// GIF file in it listed.
#pragma once

#include "adding/FolderWalk.h"

struct ListWindow;

// The click on "Add All GIF File(s) In Folder".
void PushButton3_Click(const ListWindow& window);
