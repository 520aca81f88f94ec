// The POST endpoints of the REST request handler.

#include <typeinfo>
#include <vector>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include "foundation/ZAVException.h"
#include "protocol/json/JSONDeserialization.h"
#include "remote/rest/DoroRequestHandler.h"

namespace Norvek {

namespace {

// True when the body holds a JSON object or array, the two forms a
// reference matrix can take.
bool HoldsMatrixForm(const Poco::Dynamic::Var& body) {
    // type() names the exact type held, so only the shared-pointer forms match: a string, a number
    // or an empty Var gives false. Just the outer form is tested; the contents are left to
    // ParseReference.
    return body.type() == typeid(Poco::JSON::Object::Ptr) ||
           body.type() == typeid(Poco::JSON::Array::Ptr);
}

}  // namespace

// Maps the endpoint name to its handler and a flag for the body. Names are matched exactly, case
// included. The flag has to agree with the handler: the entries marked `body` are those whose
// handlers read their Var argument, and the ones marked `none` leave it unnamed and unused.
const std::map<std::string, DoroRequestHandler::PostEndpoint>& DoroRequestHandler::PostEndpoints() {
    // The table is the same for every request; it is built once.
    constexpr bool body = true;
    constexpr bool none = false;
    // Take care with the reference entries, whose names cross over: "SetRelativeReference" leads
    // to HandleSetReference, while "SetReference" leads to HandleSetReferenceAbsolute.
    static const std::map<std::string, PostEndpoint> endpoints = {
        {"Start", {&DoroRequestHandler::HandleStart, none}},
        {"Pause", {&DoroRequestHandler::HandlePause, none}},
        {"DisableImageTransfer", {&DoroRequestHandler::HandleDisableImageTransfer, none}},
        {"EnableImageTransfer", {&DoroRequestHandler::HandleEnableImageTransfer, none}},
        {"DisableTremorFilter", {&DoroRequestHandler::HandleDisableTremorFilter, none}},
        {"EnableTremorFilter", {&DoroRequestHandler::HandleEnableTremorFilter, none}},
        {"SetFramerate", {&DoroRequestHandler::HandleSetFramerate, body}},
        {"SetExposure", {&DoroRequestHandler::HandleSetShutter, body}},
        {"SetPositionFilter", {&DoroRequestHandler::HandleSetPositionFilter, body}},
        {"SetOrientationFilter", {&DoroRequestHandler::HandleSetOrientationFilter, body}},
        {"EnableFiltering", {&DoroRequestHandler::HandleEnableFiltering, none}},
        {"DisableFiltering", {&DoroRequestHandler::HandleDisableFiltering, none}},
        {"SetTargetStatus", {&DoroRequestHandler::HandleSetModelStatus, body}},
        {"CloseImageStream", {&DoroRequestHandler::HandleCloseImageStream, none}},
        {"CloseDataStream", {&DoroRequestHandler::HandleCloseDataStream, none}},
        {"CloseStreams", {&DoroRequestHandler::HandleCloseStreams, none}},
        {"SetTargetId", {&DoroRequestHandler::HandleSetModelID, body}},
        {"SetRelativeReference", {&DoroRequestHandler::HandleSetReference, body}},
        {"SetReference", {&DoroRequestHandler::HandleSetReferenceAbsolute, body}},
        {"SetDefaultReference", {&DoroRequestHandler::HandleSetReferenceDefault, none}},
    };
    return endpoints;
}

void DoroRequestHandler::HandleStart(Request&, Response& response, const Poco::Dynamic::Var&) {
    // get() lends the key and leaves its ownership with m_context. HandlePause presents the same
    // key. The success text is written after the call, so a tracker that throws never leads to
    // "Server Started".
    m_tracker.Start(m_context.starterKey.get());
    create_response(response, Poco::Net::HTTPResponse::HTTP_OK, "Server Started");
}

void DoroRequestHandler::HandlePause(Request&, Response& response, const Poco::Dynamic::Var&) {
    m_tracker.Pause(m_context.starterKey.get());
    create_response(response, Poco::Net::HTTPResponse::HTTP_OK, "Server on Pause");
}

// Applies one mode to each camera group the tracker reports. Groups are addressed by their
// position in the list, not by anything read from the entries: three groups lead to calls with
// index 0, 1 and 2. With no groups nothing is sent and the callers still answer with success. If a
// call throws midway, the groups before it keep the new mode, as nothing is rolled back.
void DoroRequestHandler::SetTransferOfAllGroups(ImageTransferMode mode) {
    std::vector<CameraGroup> groups;
    m_tracker.GetCameraGroups(groups);
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // A new record for each group, so nothing carries over from the previous pass; index and
        // mode are the two fields set here.
        GroupImageTransferData transfer;
        transfer.index = static_cast<unsigned int>(i);
        transfer.mode = mode;
        m_tracker.SetGroupTransfer(transfer);
    }
}

void DoroRequestHandler::HandleDisableImageTransfer(Request&, Response& response,
                                                    const Poco::Dynamic::Var&) {
    // Runs over the groups before the answer is written, so the success text means that the
    // tracker accepted a call for each group without throwing.
    SetTransferOfAllGroups(IMAGE_TRANSFER_OFF);
    create_response(response, Poco::Net::HTTPResponse::HTTP_OK,
                    "Image transfer disabled successfully");
}

void DoroRequestHandler::HandleEnableImageTransfer(Request&, Response& response,
                                                   const Poco::Dynamic::Var&) {
    SetTransferOfAllGroups(IMAGE_TRANSFER_ON);
    create_response(response, Poco::Net::HTTPResponse::HTTP_OK,
                    "Image transfer enabled successfully");
}

void DoroRequestHandler::HandleDisableTremorFilter(Request&, Response& response,
                                                   const Poco::Dynamic::Var&) {
    m_tracker.DisableTremorFilter();
    create_response(response, Poco::Net::HTTPResponse::HTTP_OK,
                    "Tremor Filter disabled successfully");
}

void DoroRequestHandler::HandleEnableTremorFilter(Request&, Response& response,
                                                  const Poco::Dynamic::Var&) {
    m_tracker.EnableTremorFilter();
    create_response(response, Poco::Net::HTTPResponse::HTTP_OK,
                    "Tremor Filter enabled successfully");
}

void DoroRequestHandler::HandleSetFramerate(Request&, Response& response,
                                            const Poco::Dynamic::Var& body) {
    // The number is extracted before the tracker is called, so a body on which the extraction
    // throws leaves the frame rate as it was. The answer is a fixed text without the value; a
    // client that wants the rate in force has to ask GetFramerate.
    m_tracker.SetFramerate(
        JSONDeserialization::RetrieveNumericKeyFromVar<double>(body, "Framerate"));
    create_response(response, Poco::Net::HTTPResponse::HTTP_OK, "Frame rate set successfully");
}

void DoroRequestHandler::HandleSetShutter(Request&, Response& response,
                                          const Poco::Dynamic::Var& body) {
    // Read as float, where the frame rate and the two filter values are read as double. A value
    // such as 0.1 is therefore rounded to float precision before the tracker sees it.
    m_tracker.SetShutter(JSONDeserialization::RetrieveNumericKeyFromVar<float>(body, "Exposure"));
    create_response(response, Poco::Net::HTTPResponse::HTTP_OK, "Exposure time set successfully");
}

void DoroRequestHandler::HandleSetPositionFilter(Request&, Response& response,
                                                 const Poco::Dynamic::Var& body) {
    // The member name must stay equal to the one HandleGetPositionFilter sends, so that a client
    // can use one name in both directions.
    m_tracker.SetPositionFilter(
        JSONDeserialization::RetrieveNumericKeyFromVar<double>(body, "PositionFilter"));
    create_response(response, Poco::Net::HTTPResponse::HTTP_OK, "Position Filter set successfully");
}

void DoroRequestHandler::HandleSetOrientationFilter(Request&, Response& response,
                                                    const Poco::Dynamic::Var& body) {
    // Same pattern as the position filter, with its own member name; a body meant for one filter
    // does not carry the member the other looks for.
    m_tracker.SetOrientationFilter(
        JSONDeserialization::RetrieveNumericKeyFromVar<double>(body, "OrientationFilter"));
    create_response(response, Poco::Net::HTTPResponse::HTTP_OK,
                    "Orientation Filter set successfully");
}

void DoroRequestHandler::HandleEnableFiltering(Request&, Response& response,
                                               const Poco::Dynamic::Var&) {
    m_tracker.EnableFiltering();
    create_response(response, Poco::Net::HTTPResponse::HTTP_OK, "Filtering Enabled");
}

void DoroRequestHandler::HandleDisableFiltering(Request&, Response& response,
                                                const Poco::Dynamic::Var&) {
    m_tracker.DisableFiltering();
    create_response(response, Poco::Net::HTTPResponse::HTTP_OK, "Filtering Disabled");
}

// Checks the body, converts it to a ModelStatusData and only then calls the tracker, so a body
// refused in the first steps changes no model.
void DoroRequestHandler::HandleSetModelStatus(Request&, Response& response,
                                              const Poco::Dynamic::Var& body) {
    JSONDeserialization::CheckValidVar(body);
    ModelStatusData status;
    JSONDeserialization::JsonToObject(JSONDeserialization::BodyObject(body), status);
    // The tracker takes a list of changes; a request carries one, hence the vector with a single
    // element. The handler passes itself along as the second argument, as HandleSetModelID does.
    m_tracker.SetModelStatus(std::vector<ModelStatusData>{status}, this);
    create_response(response, Poco::Net::HTTPResponse::HTTP_OK, "Model Status correctly set");
}

void DoroRequestHandler::HandleCloseImageStream(Request&, Response& response,
                                                const Poco::Dynamic::Var&) {
    // Acts through m_streams on the image streams as a group, not on a stream of this request. A
    // running stream tests ImageStreamsActive at each pass of its loop and wakes at least every
    // 100 ms while idle, so it notices the close without needing a new frame.
    CloseImagesStream();
    create_response(response, Poco::Net::HTTPResponse::HTTP_OK,
                    "Image streams successfully closed");
}

void DoroRequestHandler::HandleCloseDataStream(Request&, Response& response,
                                               const Poco::Dynamic::Var&) {
    // The same for the data streams, whose loop tests DataStreamsActive; image streams carry on.
    CloseDataStream();
    create_response(response, Poco::Net::HTTPResponse::HTTP_OK, "Data streams successfully closed");
}

void DoroRequestHandler::HandleCloseStreams(Request&, Response& response,
                                            const Poco::Dynamic::Var&) {
    // Closes the image streams first and then the data streams, through the same two methods the
    // separate endpoints use.
    CloseStreams();
    create_response(response, Poco::Net::HTTPResponse::HTTP_OK,
                    "Image and Data streams successfully closed");
}

void DoroRequestHandler::HandleSetModelID(Request&, Response& response,
                                          const Poco::Dynamic::Var& body) {
    JSONDeserialization::CheckValidVar(body);
    ModelIDData data;
    JSONDeserialization::JsonToObject(JSONDeserialization::BodyObject(body), data);
    // Takes the single record directly, where SetModelStatus wants a vector. The conversion above
    // has to succeed first, so a malformed body does not reach the tracker.
    m_tracker.SetModelID(data, this);
    create_response(response, Poco::Net::HTTPResponse::HTTP_OK, "Target ID correctly set");
}

void DoroRequestHandler::HandleSetReference(Request&, Response& response,
                                            const Poco::Dynamic::Var& body) {
    // A body without a matrix is refused rather than handing on a matrix
    // that the request never gave.
    JSONDeserialization::CheckValidVar(body);
    // Tested before parsing because `matrix` starts as the identity: a body such as the number 5
    // must end here instead of going on towards the tracker.
    if (!HoldsMatrixForm(body))
        throw JSONException("HandleSetReference", __LINE__, "Invalid matrix.");
    // ParseReference writes into an existing matrix, so it is given a defined starting value
    // rather than uninitialised elements.
    TMatrix<float> matrix = TMatrix<float>::Identity();
    JSONDeserialization::ParseReference(body, matrix, "TransformationMatrix");
    m_tracker.SetReference(matrix);
    // The request names its matrix "TransformationMatrix", but the answer carries the tracker's
    // resulting reference under "ReferenceMatrix".
    AnswerReference(response);
}

// Follows the same steps as HandleSetReference but differs in two places that must not be mixed
// up: the member name is "ReferenceMatrix", and the matrix goes to SetReferenceAbsolute. That name
// is also the one AnswerReference sends.
void DoroRequestHandler::HandleSetReferenceAbsolute(Request&, Response& response,
                                                    const Poco::Dynamic::Var& body) {
    JSONDeserialization::CheckValidVar(body);
    if (!HoldsMatrixForm(body)) {
        throw JSONException("HandleSetReferenceAbsolute", __LINE__, "Invalid matrix.");
    }
    TMatrix<float> matrix = TMatrix<float>::Identity();
    JSONDeserialization::ParseReference(body, matrix, "ReferenceMatrix");
    m_tracker.SetReferenceAbsolute(matrix);
    AnswerReference(response);
}

void DoroRequestHandler::HandleSetReferenceDefault(Request&, Response& response,
                                                   const Poco::Dynamic::Var&) {
    // Needs no matrix from the client, so the answer below is how the client learns which
    // reference is now in force.
    m_tracker.SetReferenceDefault();
    AnswerReference(response);
}

}  // namespace Norvek
