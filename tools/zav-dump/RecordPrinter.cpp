/*
 * Turns the serialized bytes of one record into indented "key: value" text, or into a plain hex
 * dump when no decoding is wanted. A type name is looked up in a table of decoders; the decoder
 * found deserializes the bytes into a typed value and hands it to the Show overload for that type.
 * Show writes through a View, which keeps the nesting depth, and leaves the formatting of single
 * values to the Text overloads. Nested records call Show again one level deeper. A new record type
 * therefore needs a Show or Text overload as well as a table entry.
 */
#include "zav-dump/RecordPrinter.h"

#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>

#include "protocol/Serialization.h"

namespace zavdump {

namespace {

// Writes "key: value" lines, indented by nesting depth.
class View {
public:
    // Only a reference to the stream is kept, so the stream must outlive the View.
    explicit View(std::ostream& out) : m_out(out) {}

    // Indents by two spaces per level: at depth 2 the key starts after four spaces. The value is
    // written as given, so quoting and escaping must already have been done by Text.
    void Line(const std::string& key, const std::string& value) {
        m_out << std::string(2 * m_depth, ' ') << key << ": " << value << '\n';
    }
    // Runs body between raising and lowering the depth, so every Line or Nested call made inside
    // it lands one level below the key, without the Show functions passing a depth around.
    template <typename Body>
    void Nested(const std::string& key, Body body) {
        m_out << std::string(2 * m_depth, ' ') << key << ":\n";
        ++m_depth;
        body();
        --m_depth;
    }

private:
    std::ostream& m_out;
    int m_depth = 0;
};

std::string Text(int v) {
    return std::to_string(v);
}
std::string Text(unsigned v) {
    return std::to_string(v);
}
// Shows the byte as a number, so a value of 65 prints as 65 and not as the letter A.
std::string Text(unsigned char v) {
    return std::to_string(v);
}
// The argument should be a real bool: a string literal would also land here, because the
// conversion from pointer to bool ranks above the one to std::string.
std::string Text(bool v) {
    return v ? "true" : "false";
}
std::string Text(float v) {
    char buffer[32];
    // Nine significant digits are enough to restore any float exactly, at the price of output such
    // as 0.100000001 for 0.1f. The longest result, with sign and exponent, has 15 characters and
    // fits the buffer.
    std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(v));
    return buffer;
}
std::string Text(double v) {
    char buffer[40];
    // A double needs 17 significant digits to be restored exactly; 0.1 prints as
    // 0.10000000000000001.
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}
// Strings are shown quoted, with bytes outside printable ASCII escaped.
std::string Text(const std::string& v) {
    std::string text = "\"";
    // The loop variable is unsigned so that bytes from 0x80 up stay in the range 128 to 255. As
    // negative values they would be widened with leading ones and print more than two hex digits.
    for (unsigned char c : v) {
        // Escaping the backslash as well keeps the output unambiguous: a literal \x41 in the data
        // shows as \\x41, while a newline byte shows as \x0A.
        if (c == '"' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            text += escape;
        }
    }
    return text + "\"";
}
std::string Text(const TPoint<float>& p) {
    return "(" + Text(p.x) + ", " + Text(p.y) + ")";
}
std::string Text(const TPoint<int>& p) {
    return "(" + Text(p.x) + ", " + Text(p.y) + ")";
}
std::string Text(const TVector<float>& v) {
    return "(" + Text(v.x) + ", " + Text(v.y) + ", " + Text(v.z) + ")";
}
// Lists nest, since the template can call itself for elements that are vectors; an empty list
// gives []. Text overloads for elements such as numbers or std::string must be declared above this
// point, because argument-dependent lookup does not search this namespace for them.
template <typename T>
std::string Text(const std::vector<T>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ", ";
        text += Text(values[i]);
    }
    return text + "]";
}

void Show(View& v, const TMatrix<float>& m) {
    for (int r = 0; r < 4; ++r) {
        std::string row;
        // Elements are read by row and column, so the printed layout does not depend on how the
        // matrix stores them.
        for (int c = 0; c < 4; ++c) row += (c > 0 ? " " : "") + Text(m(r, c));
        v.Line("row " + std::to_string(r), row);
    }
}

void Show(View& v, const DataPoint& p) {
    v.Line("position", Text(p.position));
    v.Line("id", Text(p.id));
    v.Line("residual", Text(p.residual));
}

void Show(View& v, const CameraPoint& p) {
    v.Line("flag", Text(p.flag));
    v.Line("first_point", Text(p.first_point));
    v.Line("second_point", Text(p.second_point));
}

// A list of records, one nested block per element.
template <typename T>
void ShowList(View& v, const std::string& key, const std::vector<T>& list) {
    // The count in the heading tells an empty list, shown as "data_points (0):" with nothing below
    // it, from one that was not printed.
    v.Nested(key + " (" + std::to_string(list.size()) + ")", [&] {
        for (std::size_t i = 0; i < list.size(); ++i) {
            // The View argument lets argument-dependent lookup find Show overloads declared
            // further down, such as the one for DevicePose, when the template is instantiated.
            v.Nested("[" + std::to_string(i) + "]", [&] { Show(v, list[i]); });
        }
    });
}

void Show(View& v, const IdentifiedDataPoints& d) {
    v.Line("name", Text(d.name));
    ShowList(v, "camera_points", d.camera_points);
}

void Show(View& v, const DevicePose& p) {
    v.Line("name", Text(p.name));
    v.Line("uuid", Text(p.uuid));
    v.Line("id", Text(p.id));
    v.Nested("transformation_matrix", [&] { Show(v, p.transformation_matrix); });
}

void Show(View& v, const TrackerData& d) {
    v.Line("timestamp", Text(d.timestamp));
    v.Line("seqnumber", Text(d.seqnumber));
    ShowList(v, "target_poses", d.target_poses);
    ShowList(v, "data_points", d.data_points);
    ShowList(v, "identified_points", d.identified_points);
}

void Show(View& v, const ModelData& m) {
    v.Line("name", Text(m.name));
    v.Line("uuid", Text(m.uuid));
    v.Line("id", Text(m.id));
    v.Line("status", Text(m.status));
    v.Line("points", Text(m.points));
    v.Nested("edges (" + std::to_string(m.edges.size()) + ")", [&] {
        for (std::size_t i = 0; i < m.edges.size(); ++i) {
            v.Line("[" + std::to_string(i) + "]", Text(m.edges[i]));
        }
    });
}

void Show(View& v, const TrainerData& d) {
    v.Line("seqnumber", Text(d.seqnumber));
    v.Line("state", Text(d.state));
    v.Nested("transformation_matrix", [&] { Show(v, d.transformation_matrix); });
    v.Nested("model", [&] { Show(v, d.model); });
    ShowList(v, "data_points", d.data_points);
    v.Line("data_indices", Text(d.data_indices));
}

void Show(View& v, const ImageData& d) {
    v.Line("timestamp", Text(d.timestamp));
    v.Line("seqnumber", Text(d.seqnumber));
    v.Nested("image_points (" + std::to_string(d.image_points.size()) + " cameras)", [&] {
        for (std::size_t i = 0; i < d.image_points.size(); ++i) {
            // The number is the position in the list, starting at 0. A camera without points still
            // gets its line, with [].
            v.Line("camera " + std::to_string(i), Text(d.image_points[i]));
        }
    });
}

void Show(View& v, const TrackerStatus& s) {
    v.Line("mode", Text(s.mode));
    v.Line("status", Text(s.status));
}

void Show(View& v, const TrackerConfiguration& c) {
    v.Line("blobdetect_method", Text(c.blobdetect_method));
    v.Line("distance_eps", Text(c.distance_eps));
    v.Line("stereo_epi_eps", Text(c.stereo_epi_eps));
    v.Line("frame_distance_eps", Text(c.frame_distance_eps));
    v.Line("devpoints_to_match", Text(c.devpoints_to_match));
    v.Line("max_blobs", Text(c.max_blobs));
}

void Show(View& v, const CameraConfiguration& c) {
    v.Line("interface", Text(c.interface));
    v.Line("sharpness", Text(c.sharpness));
    v.Line("exposure", Text(c.exposure));
    v.Line("shutter", Text(c.shutter));
    v.Line("brightness", Text(c.brightness));
    v.Line("gain", Text(c.gain));
    v.Line("sensor_shift", Text(c.sensor_shift));
    v.Line("resolution", Text(c.resolution));
    v.Line("shutter_range", Text(c.shutter_range));
    v.Line("trigger_frequency", Text(c.trigger_frequency));
    v.Line("trigger_duration", Text(c.trigger_duration));
    v.Line("illumination_intensity", Text(c.illumination_intensity));
    v.Line("illumination_range", Text(c.illumination_range));
    v.Line("supported_framerates", Text(c.supported_framerates));
}

void Show(View& v, const CameraGroup& g) {
    v.Line("name", Text(g.name));
    v.Line("info", Text(g.info));
    v.Line("camera_indices", Text(g.camera_indices));
    v.Line("camera_keys", Text(g.camera_keys));
    v.Line("camera_infos", Text(g.camera_infos));
}

void Show(View& v, const ExtrinsicParameters& e) {
    v.Nested("matrices (" + std::to_string(e.matrices.size()) + ")", [&] {
        for (std::size_t i = 0; i < e.matrices.size(); ++i) {
            v.Nested("[" + std::to_string(i) + "]", [&] { Show(v, e.matrices[i]); });
        }
    });
}

void Show(View& v, const ModelList& l) {
    v.Line("names", Text(l.names));
}

void Show(View& v, const ExtendedModelList& l) {
    v.Line("names", Text(l.names));
    v.Line("uuids", Text(l.uuids));
    v.Line("statuses", Text(l.statuses));
    v.Line("ids", Text(l.ids));
}

void Show(View& v, const ModelIDData& d) {
    v.Line("name", Text(d.name));
    v.Line("id", Text(d.id));
}

void Show(View& v, const ModelStatusData& d) {
    v.Line("name", Text(d.name));
    v.Line("status", Text(d.status));
}

void Show(View& v, const ModelModificationData& d) {
    v.Line("name", Text(d.name));
    // The block keeps the model's own "name" line apart from the record's "name" above it.
    v.Nested("model", [&] { Show(v, d.model); });
}

void Show(View& v, const DoroCommandData& c) {
    v.Line("id", Text(c.id));
    // The byte count comes from the raw payload, as escapes lengthen the shown text: the bytes 01
    // 41 print as "\x01A" (2 bytes).
    v.Line("payload", Text(c.payload) + " (" + std::to_string(c.payload.size()) + " bytes)");
}

void Show(View& v, const CameraImageTransferData& d) {
    v.Line("index", Text(d.index));
    // The cast selects the int overload of Text, so the mode appears as its number.
    v.Line("mode", Text(static_cast<int>(d.mode)));
}

void Show(View& v, const GroupImageTransferData& d) {
    v.Line("index", Text(d.index));
    v.Line("mode", Text(static_cast<int>(d.mode)));
}

// Single values and lists of numbers or texts print on one line.
template <typename T>
void Show(View& v, const T& value) {
    // Overload resolution prefers a non-template Show for the same type, so this one serves only
    // types without their own, such as int or TPoint<float>. Those must have a Text overload, or
    // the instantiation does not compile.
    v.Line("value", Text(value));
}
template <typename T>
void ShowTopList(View& v, const std::vector<T>& list) {
    ShowList(v, "elements", list);
}

using Decoder = std::function<void(const std::string&, int, const std::string&, int, View&)>;

// Makes a decoder for one type; the table can hold them all because T appears only inside the
// lambda.
template <typename T>
Decoder DecodeAs() {
    return [](const std::string& bytes, int kind, const std::string& version, int flag, View& v) {
        // Value-initialization gives plain numbers a defined zero before decoding starts.
        T value{};
        DeserializeData(value, bytes, kind, version, flag);
        // Printing starts only after decoding has returned, so an exception from DeserializeData
        // leaves the output untouched.
        Show(v, value);
    };
}

// For lists whose elements are records with several fields. DecodeAs would send such a vector to
// the generic Show, which needs a Text overload for the element; here each element gets its own
// block.
template <typename T>
Decoder DecodeListAs() {
    return [](const std::string& bytes, int kind, const std::string& version, int flag, View& v) {
        std::vector<T> value;
        DeserializeData(value, bytes, kind, version, flag);
        ShowTopList(v, value);
    };
}

const std::map<std::string, Decoder>& Decoders() {
    // Built on the first call and shared afterwards; the language makes this initialization
    // thread-safe. Keys are matched exactly, including the "std::" and the template brackets.
    static const std::map<std::string, Decoder> decoders = {
        {"TrackerData", DecodeAs<TrackerData>()},
        {"TrainerData", DecodeAs<TrainerData>()},
        {"ImageData", DecodeAs<ImageData>()},
        {"DataPoint", DecodeAs<DataPoint>()},
        {"DevicePose", DecodeAs<DevicePose>()},
        {"IdentifiedDataPoints", DecodeAs<IdentifiedDataPoints>()},
        {"CameraPoint", DecodeAs<CameraPoint>()},
        {"TrackerStatus", DecodeAs<TrackerStatus>()},
        {"TrackerConfiguration", DecodeAs<TrackerConfiguration>()},
        {"CameraConfiguration", DecodeAs<CameraConfiguration>()},
        {"CameraGroup", DecodeAs<CameraGroup>()},
        {"std::vector<CameraGroup>", DecodeListAs<CameraGroup>()},
        {"ExtrinsicParameters", DecodeAs<ExtrinsicParameters>()},
        {"ModelData", DecodeAs<ModelData>()},
        {"ModelList", DecodeAs<ModelList>()},
        {"ExtendedModelList", DecodeAs<ExtendedModelList>()},
        {"ModelIDData", DecodeAs<ModelIDData>()},
        {"ModelStatusData", DecodeAs<ModelStatusData>()},
        {"std::vector<ModelStatusData>", DecodeListAs<ModelStatusData>()},
        {"ModelModificationData", DecodeAs<ModelModificationData>()},
        {"DoroCommandData", DecodeAs<DoroCommandData>()},
        {"CameraImageTransferData", DecodeAs<CameraImageTransferData>()},
        {"GroupImageTransferData", DecodeAs<GroupImageTransferData>()},
        {"TMatrix<float>", DecodeAs<TMatrix<float>>()},
        {"TVector<float>", DecodeAs<TVector<float>>()},
        {"TPoint<float>", DecodeAs<TPoint<float>>()},
        {"TPoint<int>", DecodeAs<TPoint<int>>()},
        {"std::vector<unsigned int>", DecodeAs<std::vector<unsigned int>>()},
        {"std::string", DecodeAs<std::string>()},
        {"int", DecodeAs<int>()},
        {"unsigned int", DecodeAs<unsigned int>()},
        {"bool", DecodeAs<bool>()},
        {"float", DecodeAs<float>()},
        {"double", DecodeAs<double>()},
    };
    return decoders;
}

}  // namespace

std::vector<std::string> KnownTypes() {
    std::vector<std::string> names;
    // The names come out in the map's byte order, capitals before small letters, so "TrainerData"
    // precedes "bool". As DecodeAndPrint searches the same table, each name listed here is
    // accepted there.
    for (const auto& entry : Decoders()) names.push_back(entry.first);
    return names;
}

void DecodeAndPrint(const std::string& type, const std::string& bytes, int kind,
                    const std::string& peerVersion, int peerFlag, std::ostream& out) {
    const auto found = Decoders().find(type);
    // Thrown before anything is written, so an unknown name produces no partial output.
    if (found == Decoders().end()) throw std::invalid_argument("unknown record type: " + type);
    // A fresh View for each call starts the indentation at zero.
    View view(out);
    found->second(bytes, kind, peerVersion, peerFlag, view);
}

void HexDump(const std::string& bytes, std::ostream& out) {
    // Each row covers 16 bytes and begins with its offset in hex, so the second row starts with
    // 00000010.
    for (std::size_t line = 0; line < bytes.size(); line += 16) {
        char text[32];
        std::snprintf(text, sizeof text, "%08zx ", line);
        out << text;
        std::string printable;
        for (std::size_t i = line; i < line + 16; ++i) {
            if (i < bytes.size()) {
                const unsigned char c = static_cast<unsigned char>(bytes[i]);
                std::snprintf(text, sizeof text, " %02X", c);
                out << text;
                printable += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
            } else {
                // Three blanks match the width of " 48", which keeps the text column aligned in a
                // short last row. The bytes 48 69 0A are followed by 13 such gaps and then |Hi.|.
                out << "   ";
            }
        }
        out << "  |" << printable << "|\n";
    }
    // The loop writes no row for empty input, so this line shows that the dump did run.
    if (bytes.empty()) out << "(no bytes)\n";
}

}  // namespace zavdump
