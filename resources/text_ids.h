#pragma once
// The ids of the string-table texts that the code names (see
// string_table.cpp for the texts in each language). Every place that shows,
// returns or compares a text id uses these names, so a text can be followed
// from the code to the table and back.
namespace ktr {

enum TextId : int {
    kTextNone = 0,
    kTextStatusLine = 144,             // the status line's name
    kTextSourcePrompt = 145,           // shown in the empty source field
    kTextOutputPrompt = 146,           // shown in the empty output field
    // Kind names, in the order of the kind codes' display (video .. unknown).
    kTextKindVideo = 147,
    kTextKindAudio = 148,
    kTextKindText = 149,
    kTextKindImage = 150,
    kTextKindBinary = 151,
    kTextKindUnknown = 152,
    kTextFileNotFound = 153,
    kTextAccessDenied = 155,
    kTextReading = 157,                // the progress title of a configuration pass
    kTextNoChannelsSelected = 158,
    kCaptionError = 159,
    kTextFileExists = 160,  // "The file already exists, overwrite?"
    kTextSaveTitle = 161,   // the Save dialog's title
    kTextSaving = 162,      // the progress title of a save
    kTextSaved = 165,       // "The stream has been saved successfully"
    kCaptionNotification = 166,
    kTextSaveInterrupted = 167,        // "Saving was interrupted by the user"
    kTextSourceSelected = 169,         // the output names the source (or a merge input)
    kTextConfigurationChanged = 170,   // a new configuration does not fit the selection
    kTextUnableToRead = 173,
    kTextWritingFailed = 174,
    kTextDiskFull = 175,
    kTextWelcome = 176,
    kTextUnableToOpen = 179,
    kTextEmptyFile = 180,
    kTextProcessing = 181,
    kTextTitle = 182,                  // the window's title
    kTextOpen = 183,
    kTextSave = 184,
    kTextSourceLabel = 185,
    kTextOutputLabel = 186,
    kTextSaveFilter = 187,             // the Save dialog's filter list
    kTextNotTextChannels = 188,
    kTextNotAudioChannel = 189,
    kTextNotVideoChannels = 190,
    kTextVideoDecoderMissing = 191,    // "Unable to load the Xvid library"
    kTextMerge = 193,
    kTextPointsLabel = 194,
    kTextQuit = 195,
    kTextPause = 196,
    kTextCancel = 197,
    kTextMode = 198,
    // The recording-mode dialog.
    kTextSplitBySize = 199,
    kTextSplitByTime = 200,
    kTextRangeStart = 201,
    kTextRangeEnd = 202,
    kTextApply = 203,
    kTextDefault = 204,
    kTextModeCancel = 205,
    kTextSizeHint = 206,
    kTextModeTitle = 207,
    // Column names of the time fields: day, month, year, hour, minute, second.
    kTextFieldFirst = 208,
    // Short month names, January .. December.
    kTextMonthFirst = 214,
    kTextMonthLast = 225,
};

}  // namespace ktr
