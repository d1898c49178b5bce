#pragma once
// The ids of the string-table texts that the code names (see
// string_table.cpp for the texts in each language). Every place that shows,
// returns or compares a text id uses these names, so a text can be followed
// from the code to the table and back.
namespace ktr {

enum TextId : int {
    kTextNone = 0,
    // Kind names, in the order of the kind codes' display (video .. unknown).
    kTextKindVideo = 147,
    kTextKindAudio = 148,
    kTextKindText = 149,
    kTextKindImage = 150,
    kTextKindBinary = 151,
    kTextKindUnknown = 152,
    kTextNoChannelsSelected = 158,
    kCaptionError = 159,
    kTextFileExists = 160,  // "The file already exists, overwrite?"
    kTextSaved = 165,       // "The stream has been saved successfully"
    kCaptionNotification = 166,
    kTextSaveInterrupted = 167,        // "Saving was interrupted by the user"
    kTextSourceSelected = 169,         // the output names the source (or a merge input)
    kTextConfigurationChanged = 170,   // a new configuration does not fit the selection
    kTextUnableToRead = 173,
    kTextWritingFailed = 174,
    kTextDiskFull = 175,
    kTextUnableToOpen = 179,
    kTextSaveFilter = 187,             // the Save dialog's filter list
    kTextNotTextChannels = 188,
    kTextNotAudioChannel = 189,
    kTextNotVideoChannels = 190,
    kTextVideoDecoderMissing = 191,    // "Unable to load the Xvid library"
    // Short month names, January .. December.
    kTextMonthFirst = 214,
    kTextMonthLast = 225,
};

}  // namespace ktr
