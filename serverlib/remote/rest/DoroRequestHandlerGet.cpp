// The GET endpoints of the REST request handler.

#include <string>
#include <vector>

#include "protocol/json/JSONSerialization.h"
#include "protocol/json/JSONTree.h"
#include "remote/rest/CalibrationDownload.h"
#include "remote/rest/DoroRequestHandler.h"
#include "remote/rest/SystemCheckText.h"

namespace Norvek {

namespace {

// An object with the single member `key`.
template <typename T>
Poco::JSON::Object Single(const std::string& key, const T& value) {
    // T is deduced from the argument, so what JSONTree::Value receives follows the type of the
    // expression passed in: a getter's return type, or a bool where a handler passes a comparison.
    Poco::JSON::Object object;
    object.set(key, JSONTree::Value(value));
    return object;
}

}  // namespace

// Maps the endpoint name to the member function that answers it. Names are matched exactly, case
// included, and each handler shares one signature, so a new endpoint needs a method of that form
// and a line here. Public names and handler names differ in places: "Exposure" is the tracker's
// shutter, and "Target" is its model. Of two entries with the same name the map would keep one,
// without an error.
const std::map<std::string, DoroRequestHandler::GetOperation>& DoroRequestHandler::GetEndpoints() {
    // The table is the same for every request; it is built once.
    static const std::map<std::string, GetOperation> endpoints = {
        {"GetExposure", &DoroRequestHandler::HandleGetShutter},
        {"GetExposureRange", &DoroRequestHandler::HandleGetShutterRange},
        {"GetFramerate", &DoroRequestHandler::HandleGetFramerate},
        {"GetPositionFilter", &DoroRequestHandler::HandleGetPositionFilter},
        {"GetOrientationFilter", &DoroRequestHandler::HandleGetOrientationFilter},
        {"SystemCheck", &DoroRequestHandler::HandleSystemCheck},
        {"GetTargetStatus", &DoroRequestHandler::HandleSendModelStatus},
        {"GetTargetList", &DoroRequestHandler::HandleSendModelList},
        {"GetTargetListExtended", &DoroRequestHandler::HandleSendExtendedModelList},
        {"GetSupportedFramerates", &DoroRequestHandler::HandleGetSupportedFramerates},
        {"GetTargetMarkers", &DoroRequestHandler::HandleGetTargetMarkers},
        {"StartTrackerDataStream", &DoroRequestHandler::HandleStartTrackerDataStream},
        {"GetSingleMeasurement", &DoroRequestHandler::HandleGetSingleMeasurement},
        {"StartRawImageDataStream", &DoroRequestHandler::HandleSendRawImageData},
        {"GetVersionInfo", &DoroRequestHandler::HandleSendVersionInfo},
        {"GetTargetInfo", &DoroRequestHandler::HandleGetTargetInfo},
        {"SendModelID", &DoroRequestHandler::HandleSendModelID},
        {"GetMeasuredFramerate", &DoroRequestHandler::HandleGetMeasuredFramerate},
        {"GetReference", &DoroRequestHandler::HandleGetReference},
        {"GetUncalibratedCameraUrls", &DoroRequestHandler::HandleGetUncalibratedCameraUrls},
    };
    // The reference stays valid after the return because the table is a function-local static,
    // whose first construction C++ makes thread-safe.
    return endpoints;
}

// Reads the value from the tracker on each request. The argument is evaluated before
// create_response_json is entered, so if the tracker throws, this handler has written no answer
// yet. The member name "Exposure" is the one HandleSetShutter reads, so keep the two in step.
void DoroRequestHandler::HandleGetShutter(Request&, Response& response, const std::string&) {
    create_response_json(response, Poco::Net::HTTPResponse::HTTP_OK,
                         Single("Exposure", m_tracker.GetShutter()));
}

void DoroRequestHandler::HandleGetShutterRange(Request&, Response& response, const std::string&) {
    // One configuration supplies both limits, so they belong to the same reading. The pair holds
    // the lower limit in x and the upper in y: x = 10 and y = 500 answer with min 10 and max 500.
    const CameraConfiguration configuration = m_tracker.GetCameraConfiguration();
    Poco::JSON::Object range;
    range.set("max", JSONTree::Value(configuration.shutter_range.y));
    range.set("min", JSONTree::Value(configuration.shutter_range.x));
    create_response_json(response, Poco::Net::HTTPResponse::HTTP_OK,
                         JSONTree::Wrap("ExposureRange", std::move(range)));
}

// Answers with the tracker's GetFramerate value, under the name HandleSetFramerate reads;
// HandleGetMeasuredFramerate asks the tracker for a separate figure.
void DoroRequestHandler::HandleGetFramerate(Request&, Response& response, const std::string&) {
    create_response_json(response, Poco::Net::HTTPResponse::HTTP_OK,
                         Single("Framerate", m_tracker.GetFramerate()));
}

// Counterpart of HandleSetPositionFilter: both use the member name "PositionFilter".
void DoroRequestHandler::HandleGetPositionFilter(Request&, Response& response, const std::string&) {
    create_response_json(response, Poco::Net::HTTPResponse::HTTP_OK,
                         Single("PositionFilter", m_tracker.GetPositionFilter()));
}

void DoroRequestHandler::HandleGetOrientationFilter(Request&, Response& response,
                                                    const std::string&) {
    create_response_json(response, Poco::Net::HTTPResponse::HTTP_OK,
                         Single("OrientationFilter", m_tracker.GetOrientationFilter()));
}

// Each request calls the tracker's SystemCheck, and its result goes out as text made by
// SystemCheckText. The HTTP status is 200 whatever the check reports, so a client has to read
// StatusMessage to learn the outcome.
void DoroRequestHandler::HandleSystemCheck(Request&, Response& response, const std::string&) {
    create_response_json(response, Poco::Net::HTTPResponse::HTTP_OK,
                         Single("StatusMessage", SystemCheckText(m_tracker.SystemCheck())));
}

void DoroRequestHandler::HandleSendModelStatus(Request&, Response& response,
                                               const std::string& query) {
    // The comparison reduces the tracker's status to a boolean: 0 gives false, while 1 and 2 both
    // give true. The query string is handed to the tracker unchanged to select the model.
    create_response_json(response, Poco::Net::HTTPResponse::HTTP_OK,
                         Single("TargetStatus", m_tracker.GetModelStatus(query) != 0));
}

// The serialised list is itself the whole answer, with no member added around it by this handler.
void DoroRequestHandler::HandleSendModelList(Request&, Response& response, const std::string&) {
    create_response_json(response, Poco::Net::HTTPResponse::HTTP_OK,
                         JSONSerialization::ObjectToJson(m_tracker.GetModelList()));
}

void DoroRequestHandler::HandleSendExtendedModelList(Request&, Response& response,
                                                     const std::string&) {
    create_response_json(response, Poco::Net::HTTPResponse::HTTP_OK,
                         JSONSerialization::ObjectToJson(m_tracker.GetExtendedModelList()));
}

void DoroRequestHandler::HandleGetSupportedFramerates(Request&, Response& response,
                                                      const std::string&) {
    const CameraConfiguration configuration = m_tracker.GetCameraConfiguration();
    Poco::JSON::Object answer;
    // The array becomes a member of an object, so the top level of the answer is an object here,
    // as in the other handlers that build `answer`.
    answer.set(
        "SupportedFramerates",
        JSONTree::Shared(JSONSerialization::ContainerToJson(configuration.supported_framerates)));
    create_response_json(response, Poco::Net::HTTPResponse::HTTP_OK, answer);
}

// Looks the model up by the query string and sends its points in the order of model.points. A
// model without points answers 200 with an empty array.
void DoroRequestHandler::HandleGetTargetMarkers(Request&, Response& response,
                                                const std::string& query) {
    const ModelData model = m_tracker.GetModelData(query);
    Poco::JSON::Array markers;
    for (const TVector<float>& point : model.points) {
        // The point is copied into the marker type to pick the ObjectToJson overload for markers;
        // the coordinates pass through without scaling or a change of axes.
        const JSONSerialization::TTargetMarker<float> marker{point.x, point.y, point.z};
        markers.add(JSONTree::Shared(JSONSerialization::ObjectToJson(marker)));
    }
    Poco::JSON::Object answer;
    // The array is moved from here, so `markers` must not be read or added to after this line.
    answer.set("TargetMarkers", JSONTree::Shared(std::move(markers)));
    create_response_json(response, Poco::Net::HTTPResponse::HTTP_OK, answer);
}

void DoroRequestHandler::HandleGetSingleMeasurement(Request&, Response& response,
                                                    const std::string&) {
    // Unlike its neighbours, this handler sends ready-made text from the shared measurements
    // object instead of building a JSON tree. Answer must return something that can be
    // dereferenced. A temporary it returns lives until the end of this statement, which covers the
    // whole create_response_text call.
    create_response_text(response, Poco::Net::HTTPResponse::HTTP_OK,
                         *m_context.measurements->Answer(m_tracker.GetTrackerData()));
}

void DoroRequestHandler::HandleSendVersionInfo(Request&, Response& response, const std::string&) {
    create_response_json(response, Poco::Net::HTTPResponse::HTTP_OK,
                         Single("version", m_tracker.GetVersionInfo()));
}

void DoroRequestHandler::HandleGetTargetInfo(Request&, Response& response,
                                             const std::string& query) {
    // A single lookup supplies id, name and uuid, so the three describe the same model.
    const ModelData model = m_tracker.GetModelData(query);
    Poco::JSON::Object target;
    target.set("id", model.id);
    target.set("name", model.name);
    target.set("uuid", model.uuid);
    create_response_json(response, Poco::Net::HTTPResponse::HTTP_OK,
                         JSONTree::Wrap("Target", std::move(target)));
}

// Passes the query string to the tracker and returns the matching id under the lower-case name
// "id", the same name HandleGetTargetInfo uses inside "Target".
void DoroRequestHandler::HandleSendModelID(Request&, Response& response, const std::string& query) {
    create_response_json(response, Poco::Net::HTTPResponse::HTTP_OK,
                         Single("id", m_tracker.GetModelID(query)));
}

void DoroRequestHandler::HandleGetMeasuredFramerate(Request&, Response& response,
                                                    const std::string&) {
    create_response_json(response, Poco::Net::HTTPResponse::HTTP_OK,
                         Single("MeasuredFramerate", m_tracker.GetMeasuredFramerate()));
}

void DoroRequestHandler::HandleGetReference(Request&, Response& response, const std::string&) {
    // The three reference setters end in the same call, so reading and setting the reference give
    // answers of one form.
    AnswerReference(response);
}

void DoroRequestHandler::HandleGetUncalibratedCameraUrls(Request&, Response& response,
                                                         const std::string&) {
    std::vector<unsigned int> cameras;
    // The tracker fills `cameras`; each entry is then turned into a UUID and that into a download
    // URL. Three cameras give three URLs in the same order, and none gives an empty list with
    // status 200.
    m_tracker.GetUncalibratedCameras(cameras);
    std::vector<std::string> urls;
    urls.reserve(cameras.size());
    for (unsigned int camera : cameras) {
        urls.push_back(CalibrationDownloadUrl(m_tracker.GetCameraUUID(camera)));
    }
    Poco::JSON::Object answer;
    answer.set("UncalibratedCameraUrls",
               JSONTree::Shared(JSONSerialization::ContainerToJson(urls)));
    create_response_json(response, Poco::Net::HTTPResponse::HTTP_OK, answer);
}

// Reads the reference back from the tracker rather than echoing a request's matrix. After a setter
// the client therefore sees what the tracker holds, which matters for a relative change, where the
// matrix sent need not be the resulting one.
void DoroRequestHandler::AnswerReference(Response& response) {
    create_response_json(
        response, Poco::Net::HTTPResponse::HTTP_OK,
        JSONSerialization::ObjectToJson("ReferenceMatrix", m_tracker.GetReference()));
}

}  // namespace Norvek
