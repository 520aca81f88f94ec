#pragma once
// The 3D views the main window hosts, in one place for the window, its pages
// and the controller: the live tracker, trainer, set-up and registration
// views and the model editor.

#include "views/EditView.h"
#include "views/RegistrationView.h"
#include "views/SetupView.h"
#include "views/TrackerView.h"
#include "views/TrainerView.h"
