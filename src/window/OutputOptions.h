// The output options: JPEG quality, where the results go and the output folder,
// restored at start-up and stored whenever they change.
#pragma once

class Form1;
class Steps;

// Start-up steps 136 to 148, reported under the start-up's tag.
void RestoreOutputOptions(Form1& form, Steps& steps);
