#pragma once
// The tracking algorithm's settings as exchanged with clients; each field
// mirrors one tracker setting.

struct TrackerConfiguration {
    int blobdetect_method = 0;            // blob detection method
    float distance_eps = 0.0f;            // maximum tracking mismatch
    float stereo_epi_eps = 0.0f;          // stereo epipolar error limit
    float frame_distance_eps = 0.0f;      // frame-to-frame distance limit
    unsigned int devpoints_to_match = 0;  // model points needed to accept a target
    unsigned int max_blobs = 0;           // maximum number of blobs
};
