// The command table of the shared-memory protocol: every command id with its
// handler and the message type of its typed reply. Commands that answer with
// a status (or whose status comes from a completion signal) list type 2.
// Ids that are not here get no answer.

#include "remote/shm/DoroSocketServer.h"

namespace Norvek {

// Gives callers a reference to one map that is built on the first call and shared by every later
// one, so a lookup costs no copying. The caller owns nothing. The map lives until static
// destruction at exit, and a reference or a pointer to one of its entries can be kept until then,
// because nothing changes the map once it is built.
const std::map<int, DoroSocketServer::CommandEntry>& DoroSocketServer::CommandTable() {
    using S = DoroSocketServer;
    // Being constexpr, this value can be named inside the lambda below although the lambda
    // captures nothing; a plain int variable here would not compile there without a capture.
    constexpr int kStatus = kReplyStatus;
    // The lambda runs once, when control first passes here. Threads that arrive during that first
    // run wait for it to finish, so no caller sees a half-filled table and no lock is needed. If
    // the build throws, for instance for lack of memory, the table counts as not built and the
    // next call tries again. Building it in a lambda lets the map be filled in a loop and still be
    // const afterwards.
    static const std::map<int, CommandEntry> table = [] {
        // Each row gives the id, the handler and the reply's message type, in that order. The
        // order of the rows has no effect while the ids differ, since the map sorts by id. Several
        // ids may share a handler: the start and stop ids of training and of image mode all lead
        // to HandleModeSwitch, so only the id tells them apart. A reply type need not be unique
        // either: 29 stands in two rows, so it does not identify the command. A deprecated id
        // keeps its row so that a lookup still finds it; without the row it would be the same as
        // an unknown id.
        const CommandEntry rows[] = {
            {CMD_DEPRECATED_0, &S::HandleDeprecated, kStatus},
            {CMD_DEPRECATED_1, &S::HandleDeprecated, kStatus},
            {CMD_SAVE_TRAINER_MODEL, &S::HandleSaveTrainerModel, kStatus},
            {CMD_START_TRAINING, &S::HandleModeSwitch, kStatus},
            {CMD_STOP_TRAINING, &S::HandleModeSwitch, kStatus},
            {CMD_DEPRECATED_5, &S::HandleDeprecated, kStatus},
            {CMD_SEND_RAW_IMAGE_DATA, &S::HandleSendRawImageData, kMessageImageCount},
            {CMD_SEND_MODEL_LIST, &S::HandleSendModelList, 8},
            {CMD_SEND_MODEL_DATA, &S::HandleSendModelData, 9},
            {CMD_SEND_MODEL_STATUS, &S::HandleSendModelStatus, 10},
            {CMD_SET_MODEL_STATUS, &S::HandleSetModelStatus, kStatus},
            {CMD_SET_MODEL_DATA, &S::HandleSetModelData, kStatus},
            {CMD_ADD_MODEL, &S::HandleAddModel, kStatus},
            {CMD_REMOVE_MODEL, &S::HandleRemoveModel, kStatus},
            {CMD_SET_REFERENCE, &S::HandleSetReference, kStatus},
            {CMD_SET_REFERENCE_ABSOLUTE, &S::HandleSetReferenceAbsolute, kStatus},
            {CMD_SET_REFERENCE_DEFAULT, &S::HandleSetReferenceDefault, kStatus},
            {CMD_GET_REFERENCE, &S::HandleGetReference, 22},
            {CMD_SET_POSITION_FILTER, &S::HandleSetPositionFilter, kStatus},
            {CMD_SET_ORIENTATION_FILTER, &S::HandleSetOrientationFilter, kStatus},
            {CMD_GET_POSITION_FILTER, &S::HandleGetPositionFilter, 18},
            {CMD_GET_ORIENTATION_FILTER, &S::HandleGetOrientationFilter, 19},
            {CMD_ENABLE_FILTERING, &S::HandleEnableFiltering, kStatus},
            {CMD_DISABLE_FILTERING, &S::HandleDisableFiltering, kStatus},
            {CMD_GET_EXTRINSIC_PARAMETERS, &S::HandleGetExtrinsicParameters, 23},
            {CMD_SET_EXTRINSIC_PARAMETERS, &S::HandleSetExtrinsicParameters, kStatus},
            {CMD_SEND_MODEL_UUID, &S::HandleSendModelUUID, 21},
            {CMD_SEND_MODEL_ID, &S::HandleSendModelID, 15},
            {CMD_SET_MODEL_ID, &S::HandleSetModelID, kStatus},
            {CMD_SEND_EXTENDED_MODEL_LIST, &S::HandleSendExtendedModelList, 16},
            {CMD_ADD_EXT_MODEL, &S::HandleAddExtModel, kStatus},
            {CMD_REMOVE_EXT_MODEL, &S::HandleRemoveExtModel, kStatus},
            {CMD_SET_EXT_MODEL_STATUS, &S::HandleSetExtModelStatus, kStatus},
            {CMD_SET_EXT_MODEL_ID, &S::HandleSetExtModelID, kStatus},
            {CMD_SET_EXT_MODEL_DATA, &S::HandleSetExtModelData, kStatus},
            {CMD_DEPRECATED_35, &S::HandleDeprecated, kStatus},
            {CMD_DEPRECATED_36, &S::HandleDeprecated, kStatus},
            {CMD_CALIBRATION_DATA_UPLOAD_CAMERA_0, &S::HandleCalibrationDataUpload, kStatus},
            {CMD_CALIBRATION_DATA_UPLOAD_CAMERA_1, &S::HandleCalibrationDataUpload, kStatus},
            {CMD_CALIBRATION_DATA_DOWNLOAD_CAMERA_0, &S::HandleCalibrationDataDownload, kStatus},
            {CMD_CALIBRATION_DATA_DOWNLOAD_CAMERA_1, &S::HandleCalibrationDataDownload, kStatus},
            {CMD_DEPRECATED_41, &S::HandleDeprecated, kStatus},
            {CMD_DEPRECATED_42, &S::HandleDeprecated, kStatus},
            {CMD_DEPRECATED_43, &S::HandleDeprecated, kStatus},
            {CMD_SYSTEM_CHECK, &S::HandleSystemCheck, kStatus},
            {CMD_START_IMAGE_MODE, &S::HandleModeSwitch, kStatus},
            {CMD_STOP_IMAGE_MODE, &S::HandleModeSwitch, kStatus},
            {CMD_SET_CALIBRATION_DEFAULT, &S::HandleSetCalibrationDefault, kStatus},
            {CMD_WRITE_SYNC_CONFIG, &S::HandleWriteSyncConfig, kStatus},
            {CMD_SET_SHUTTER, &S::HandleSetShutter, kStatus},
            {CMD_GET_SHUTTER, &S::HandleGetShutter, 24},
            {CMD_DEPRECATED_51, &S::HandleDeprecated, kStatus},
            {CMD_GET_PANEL_INTENSITY, &S::HandleGetPanelIntensity, 25},
            {CMD_GET_TRACKER_STATUS, &S::HandleGetTrackerStatus, 26},
            {CMD_DEPRECATED_54, &S::HandleDeprecated, kStatus},
            {CMD_DEPRECATED_55, &S::HandleDeprecated, kStatus},
            {CMD_DEPRECATED_56, &S::HandleDeprecated, kStatus},
            {CMD_GET_FRAMERATE, &S::HandleGetFramerate, 29},
            {CMD_GET_CAPABILITIES, &S::HandleGetCapabilities, 30},
            {CMD_DEPRECATED_59, &S::HandleDeprecated, kStatus},
            {CMD_PAUSE_EVENTS, &S::HandlePauseEvents, kStatus},
            {CMD_RESUME_EVENTS, &S::HandleResumeEvents, kStatus},
            {CMD_SET_ALGORITHM_CONFIGURATION, &S::HandleSetAlgorithmConfiguration, kStatus},
            {CMD_GET_ALGORITHM_CONFIGURATION, &S::HandleGetAlgorithmConfiguration, 31},
            {CMD_SET_CAMERA_CONFIGURATION, &S::HandleSetCameraConfiguration, kStatus},
            {CMD_GET_CAMERA_CONFIGURATION, &S::HandleGetCameraConfiguration, 32},
            {CMD_SET_EXT_DATA, &S::HandleSetExtData, kStatus},
            {CMD_GET_EXT_DATA, &S::HandleGetExtData, 33},
            {CMD_SET_FRAMERATE, &S::HandleSetFramerate, kStatus},
            {CMD_GET_SENSOR_PIXEL_SIZE, &S::HandleGetSensorPixelSize, 34},
            {CMD_GET_MEASURED_FRAMERATE, &S::HandleGetMeasuredFramerate, 29},
            {CMD_GET_NUM_CAMERAS, &S::HandleGetNumCameras, 35},
            {CMD_CALIBRATION_DATA_UPLOAD, &S::HandleCalibrationDataUpload, kStatus},
            {CMD_CALIBRATION_DATA_DOWNLOAD, &S::HandleCalibrationDataDownload, kStatus},
            {CMD_SET_IMAGE_TRANSFER, &S::HandleSetImageTransfer, kStatus},
            {CMD_GET_CAMERA_GROUPS, &S::HandleGetCameraGroups, 37},
            {CMD_SET_GROUP_TRANSFER, &S::HandleSetGroupTransfer, kStatus},
            {CMD_GET_UNCALIBRATED_CAMERAS, &S::HandleGetUncalibratedCameras, 38},
            {CMD_GET_CAMERA_UUID, &S::HandleGetCameraUUID, 39},
            {CMD_CALIBRATION_FILE_UPLOAD, &S::HandleCalibrationFileUpload, kStatus},
            {CMD_CALIBRATION_FILE_UPLOAD_CAMERA_0, &S::HandleCalibrationFileUpload, kStatus},
            {CMD_CALIBRATION_FILE_UPLOAD_CAMERA_1, &S::HandleCalibrationFileUpload, kStatus},
            {CMD_SET_MULTIPLE_MODELS_STATUS, &S::HandleSetMultipleModelsStatus, kStatus},
            {CMD_SET_MULTIPLE_EXT_MODELS_STATUS, &S::HandleSetMultipleExtModelsStatus, kStatus},
            {CMD_GET_TRACKER_MODE, &S::HandleGetTrackerMode, 40},
            {CMD_DEPRECATED_128, &S::HandleDeprecated, kStatus},
            {CMD_DEPRECATED_129, &S::HandleDeprecated, kStatus},
            {CMD_SEND_VERSION_INFO, &S::HandleSendVersionInfo, 12},
            {CMD_GET_LOG, &S::HandleGetLog, kMessageLogLine},
            {CMD_SET_CLIENT_VERSION, &S::HandleSetClientVersion, kStatus},
        };
        // Holds its own copies of the rows, because the array above ends with the lambda.
        std::map<int, CommandEntry> byId;
        // The key is taken from the row itself, so an entry's id agrees with the key it is found
        // under. emplace does not replace: if two rows had the same id, the first would stay and
        // the later one would be dropped without an error. With rows {7, A} and {7, B}, a lookup
        // of 7 would give A. A new command therefore needs an id that no other row uses.
        for (const CommandEntry& row : rows) byId.emplace(row.id, row);
        // Returning the local map by name moves it or builds it in place, so the entries are not
        // copied a second time.
        return byId;
    }();
    // The map is const, so operator[] cannot be used on it and a lookup cannot add an entry by
    // accident. Callers use find, which gives end() for an id without a row.
    return table;
}

}  // namespace Norvek
