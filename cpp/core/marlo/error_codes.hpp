// The one table of error codes of the core library (streams and data model).
//
// Every raise site that goes through the error utility hands it its own code: "<",
// the library's prefix "MCL", eight digits, "E", ">".  Codes are never reused: a
// retired site keeps its number.  The error_handler module exposes this table as
// ERROR_CODES so that tests can check that the codes are distinct and well formed.
#pragma once

namespace velmora::core::marlo::codes {

// Pairs a readable site key with its error code, so that the codes can be listed and checked as
// well as used one by one. Each code is a named constant, and the table at the end refers to those
// constants instead of repeating their text, which keeps the two from drifting apart. Keys carry a
// "stream." or "data." prefix that matches the two groups of constants. Both members point to
// string literals, which live for the whole program, so an entry owns nothing and can be copied
// freely.
struct Entry {
    const char* site;
    const char* code;
};

// ---- data streams (item_flow)
inline constexpr const char* kStreamFactoryNotCallable = "<MCL00000101E>";
// The stream group runs without a break from 101 to 127, and 128 to 200 are unassigned in this
// table. The constants are inline, so every source that includes the header shares one definition
// of each.
inline constexpr const char* kStreamFactoryNotIterable = "<MCL00000102E>";
inline constexpr const char* kStreamPeekEmpty = "<MCL00000103E>";
inline constexpr const char* kStreamIterableType = "<MCL00000104E>";
inline constexpr const char* kStreamJsonFileCheck = "<MCL00000105E>";
inline constexpr const char* kStreamTxtFileCheck = "<MCL00000106E>";
inline constexpr const char* kStreamCsvNotFile = "<MCL00000107E>";
inline constexpr const char* kStreamJsonInvalid = "<MCL00000108E>";
inline constexpr const char* kStreamCollectionMissing = "<MCL00000109E>";
inline constexpr const char* kStreamCollectionNotDir = "<MCL00000110E>";
inline constexpr const char* kStreamFilterNotCallable = "<MCL00000111E>";
inline constexpr const char* kStreamZipType = "<MCL00000112E>";
inline constexpr const char* kStreamZipLength = "<MCL00000113E>";
inline constexpr const char* kStreamShuffleType = "<MCL00000114E>";
inline constexpr const char* kStreamShuffleValue = "<MCL00000115E>";
inline constexpr const char* kStreamAugCyclesType = "<MCL00000116E>";
inline constexpr const char* kStreamAugmentorType = "<MCL00000117E>";
inline constexpr const char* kStreamAugDeterminismType = "<MCL00000118E>";
// Numbers follow the order of declaration, not the subject: this code is 119 while its type
// counterpart is 116. Find related codes by name, not by a numeric range.
inline constexpr const char* kStreamAugCyclesValue = "<MCL00000119E>";
inline constexpr const char* kStreamAugPostNotCallable = "<MCL00000120E>";
inline constexpr const char* kStreamAugIndexUnused = "<MCL00000121E>";
inline constexpr const char* kStreamAugIndexRequired = "<MCL00000122E>";
inline constexpr const char* kStreamAugIndexBounds = "<MCL00000123E>";
inline constexpr const char* kStreamAugNone = "<MCL00000124E>";
inline constexpr const char* kStreamSplitRange = "<MCL00000125E>";
// Stands apart from the other index codes, 121 to 123. Renumbering it to sit beside them would
// change the code reported for an existing site.
inline constexpr const char* kStreamAugIndexType = "<MCL00000126E>";
inline constexpr const char* kStreamCollectionDotted = "<MCL00000127E>";

// ---- data-model base
inline constexpr const char* kDataTooManyArgs = "<MCL00000201E>";
// The data-model group starts at 201 and runs to 215, so the hundreds digit tells the two groups
// apart.
inline constexpr const char* kDataUnknownField = "<MCL00000202E>";
inline constexpr const char* kDataMultipleValues = "<MCL00000203E>";
inline constexpr const char* kDataNameMismatch = "<MCL00000204E>";
inline constexpr const char* kDataProtoMissingField = "<MCL00000205E>";
inline constexpr const char* kDataReadFieldKind = "<MCL00000206E>";
inline constexpr const char* kDataNoRegisteredClass = "<MCL00000207E>";
inline constexpr const char* kDataBufferNoProto = "<MCL00000208E>";
inline constexpr const char* kDataJsonType = "<MCL00000209E>";
inline constexpr const char* kDataJsonParse = "<MCL00000210E>";
inline constexpr const char* kDataToProtoNoProto = "<MCL00000211E>";
inline constexpr const char* kDataFillMissingAttr = "<MCL00000212E>";
inline constexpr const char* kDataFillFieldKind = "<MCL00000213E>";
inline constexpr const char* kDataDictMissingAttr = "<MCL00000214E>";
inline constexpr const char* kDataJsonKey = "<MCL00000215E>";

// Lists all 27 stream and 15 data constants in the order they are declared. The compiler takes the
// length from the initialiser and does not notice an omission: a new constant left out here still
// compiles, yet it stays invisible to any check that walks the table. Nor does the compiler reject
// two constants with the same text, so distinctness has to be tested over these entries. When
// adding a code, declare the constant in its group and add its row here in the same change.
inline constexpr Entry kAll[] = {
    {"stream.factory_not_callable", kStreamFactoryNotCallable},
    {"stream.factory_not_iterable", kStreamFactoryNotIterable},
    {"stream.peek_empty", kStreamPeekEmpty},
    {"stream.iterable_type", kStreamIterableType},
    {"stream.json_file_check", kStreamJsonFileCheck},
    {"stream.txt_file_check", kStreamTxtFileCheck},
    {"stream.csv_not_file", kStreamCsvNotFile},
    {"stream.json_invalid", kStreamJsonInvalid},
    {"stream.collection_missing", kStreamCollectionMissing},
    {"stream.collection_not_dir", kStreamCollectionNotDir},
    {"stream.filter_not_callable", kStreamFilterNotCallable},
    {"stream.zip_type", kStreamZipType},
    {"stream.zip_length", kStreamZipLength},
    {"stream.shuffle_type", kStreamShuffleType},
    {"stream.shuffle_value", kStreamShuffleValue},
    {"stream.aug_cycles_type", kStreamAugCyclesType},
    {"stream.augmentor_type", kStreamAugmentorType},
    {"stream.aug_determinism_type", kStreamAugDeterminismType},
    {"stream.aug_cycles_value", kStreamAugCyclesValue},
    {"stream.aug_post_not_callable", kStreamAugPostNotCallable},
    {"stream.aug_index_unused", kStreamAugIndexUnused},
    {"stream.aug_index_required", kStreamAugIndexRequired},
    {"stream.aug_index_bounds", kStreamAugIndexBounds},
    {"stream.aug_none", kStreamAugNone},
    {"stream.split_range", kStreamSplitRange},
    {"stream.aug_index_type", kStreamAugIndexType},
    {"stream.collection_dotted", kStreamCollectionDotted},
    {"data.too_many_args", kDataTooManyArgs},
    {"data.unknown_field", kDataUnknownField},
    {"data.multiple_values", kDataMultipleValues},
    {"data.name_mismatch", kDataNameMismatch},
    {"data.proto_missing_field", kDataProtoMissingField},
    {"data.read_field_kind", kDataReadFieldKind},
    {"data.no_registered_class", kDataNoRegisteredClass},
    {"data.buffer_no_proto", kDataBufferNoProto},
    {"data.json_type", kDataJsonType},
    {"data.json_parse", kDataJsonParse},
    {"data.to_proto_no_proto", kDataToProtoNoProto},
    {"data.fill_missing_attr", kDataFillMissingAttr},
    {"data.fill_field_kind", kDataFillFieldKind},
    {"data.dict_missing_attr", kDataDictMissingAttr},
    {"data.json_key", kDataJsonKey},
};

}  // namespace velmora::core::marlo::codes
