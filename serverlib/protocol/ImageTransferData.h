#pragma once
// Switching camera image transfer on and off, for one camera or one camera
// group.

// Image-transfer switch: 0 off, any other value on. Values other than the
// two named ones are valid and are handed to the camera plug-in unchanged,
// hence the fixed underlying type.
enum ImageTransferMode : int { IMAGE_TRANSFER_OFF = 0, IMAGE_TRANSFER_ON = 1 };

struct CameraImageTransferData {
    unsigned int index = 0;  // camera index
    ImageTransferMode mode = IMAGE_TRANSFER_OFF;
};

struct GroupImageTransferData {
    unsigned int index = 0;  // camera group index, in the plug-in's group order
    ImageTransferMode mode = IMAGE_TRANSFER_OFF;
};
