#pragma once
// The maker's logo pictures of the About and agreement windows: the
// client's emblem (three markers of a target inside the ring of a tracking
// volume) drawn at start-up into RGB images. Each is made on first use and
// kept for the process. Main thread only.

class Fl_RGB_Image;

// 192 x 192, on the About window's light background.
Fl_RGB_Image* AboutLogo();
// 39 x 39, on the agreement window's grey header band.
Fl_RGB_Image* AgreementLogo();
