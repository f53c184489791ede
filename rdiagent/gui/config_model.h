/*
 * The property sheet's logic without widgets: the working copy and its
 * Apply, the pages' enabling rules, the reset strategies and their
 * descriptions, the speed list, number fields and the About box's texts.
 */
#ifndef RDIAGENT_CONFIG_MODEL_H
#define RDIAGENT_CONFIG_MODEL_H

#include "agent.h"

#include <functional>
#include <string>

/* Reset strategies in list order. */
#define CONFIG_NUM_RESET_TYPES 8
typedef struct {
  const char* sText;
  int ResetType;
} CONFIG_RESET_STRATEGY;
extern const CONFIG_RESET_STRATEGY CONFIG_aResetStrategy[CONFIG_NUM_RESET_TYPES];
/* The list row of a stored value; one not listed selects the row of 0. */
int CONFIG_GetResetRow(int ResetType);
/* The description of a strategy, its pieces joined. */
const char* CONFIG_GetResetDescription(int ResetType);

#define CONFIG_NUM_SPEEDS 26
extern const int CONFIG_aSpeed[CONFIG_NUM_SPEEDS];
/* The list row of a speed, or -1 when it is shown as typed text. */
int CONFIG_GetSpeedRow(int Speed);

typedef enum { CONFIG_SPEED_AUTO, CONFIG_SPEED_ADAPTIVE, CONFIG_SPEED_FIXED } CONFIG_SPEED_MODE;
CONFIG_SPEED_MODE CONFIG_GetSpeedMode(const AGENT_SETTINGS* p);
void CONFIG_SetSpeedMode(AGENT_SETTINGS* p, CONFIG_SPEED_MODE Mode);
/* Choosing a position also sets the IR length of the devices before it. */
void CONFIG_SetPosition(AGENT_SETTINGS* p, int Position);

/* What the pages show and enable for a working copy. */
typedef struct {
  int SerialBoxShown;    /* "&Serial No.": shown and enabled only for USB */
  int SerialFieldShown;  /* and its field only when checked */
  int HostFieldShown;    /* host field and "Info": TCP/IP only */
  int SetupEnabled;      /* file field, "..." and the second box */
  int SpeedListEnabled;  /* fixed speed only */
  int ChainEnabled;      /* position, IR len and their notes */
  int ResetDelayEnabled; /* ResetType 0 and 1 */
  int ARMLogEnabled;
  int RDILogEnabled;
} CONFIG_ENABLES;
void CONFIG_GetEnables(const AGENT_SETTINGS* p, CONFIG_ENABLES* pEnables);

/* 1 when any field of the two copies differs (texts compared as texts). */
int CONFIG_Differs(const AGENT_SETTINGS* a, const AGENT_SETTINGS* b);

/* Number fields: decimal digits only, within the field's range; 1 when the
 * text was taken. Text that does not parse leaves the value alone. */
typedef enum {
  CONFIG_FIELD_USB_SERIAL,
  CONFIG_FIELD_SPEED,
  CONFIG_FIELD_IRLEN,
  CONFIG_FIELD_RESET_DELAY
} CONFIG_FIELD;
int CONFIG_ParseNumber(const char* sText, int Min, int Max, int* pValue);
int CONFIG_SetNumberField(AGENT_SETTINGS* p, CONFIG_FIELD Field, const char* sText);

/* "%s Configuration" with the title. */
void CONFIG_GetSheetTitle(char* sBuffer, unsigned BufferSize);
/* The TCP/IP "Info" box's text. */
const char* CONFIG_GetHostInfoText(void);

/* The About box's second line from the probe DLL's version. */
void ABOUT_FormatDLLVersion(U32 Version, char* sBuffer, unsigned BufferSize);
extern const char ABOUT_sCompiled[];

/* The sheet's texts of boxes. */
#define CONFIG_TEXT_SETUP_MISSING                                                                  \
  "File %s does not exist. Please specify a valid setup file\nor browse for the file."
#define CONFIG_TEXT_RESTART                                                                        \
  "Setup changes require restart of debugger.\nPlease restart the debugger!"
#define CONFIG_TEXT_RESET_ASK                                                                      \
  "This will reset the entire configuration.\nYou will lose all settings in this "                 \
  "configuration.\n\nAre you sure you want to proceed ?"
#define CONFIG_TEXT_SAVE_FAILED "Could not save the settings to %s."
/* A path field holding more than its setting takes (with its NUL). */
#define CONFIG_PATH_SIZE 260
#define CONFIG_TEXT_PATH_TOO_LONG                                                                  \
  "The path is longer than the %u characters a path can have.\nThe chosen path has %u "            \
  "characters."

/*
 * The sheet's working copy. Loaded and saved through the agent's settings;
 * the working copy lives from opening to closing.
 */
typedef enum {
  CONFIG_APPLY_UNCHANGED, /* nothing to write */
  CONFIG_APPLY_SAVED,
  CONFIG_APPLY_SAVED_RESTART, /* saved while connected: the restart box */
  CONFIG_APPLY_NO_SETUP_FILE, /* refused: the setup file cannot be read */
  CONFIG_APPLY_SAVE_FAILED,   /* nothing claimed: loaded copy as before */
} CONFIG_APPLY_RESULT;

/*
 * Where the working copy's settings live: the agent's own (agent_for_windows'
 * LINK_AgentStore, in the agent's process) or, in the window program, the
 * channel to the agent, which applies them there.
 */
class ConfigStore {
public:
  virtual ~ConfigStore() = default;
  virtual void Load(AGENT_SETTINGS* pLoaded) = 0;
  /* What the store holds after a save: the keys saved, and the others as
   * its file has them. */
  virtual void Saved(AGENT_SETTINGS* pLoaded) = 0;
  virtual int IsSetKeyUnsaved(const SETTINGS_SET_KEYS* pSet) = 0;
  virtual void GetDefaults(AGENT_SETTINGS* p) = 0;
  /* Saves the keys set in pSet and those that differ from pLoaded (the
   * copy the sheet opened with). */
  virtual CONFIG_APPLY_RESULT Apply(const AGENT_SETTINGS* pWorking, const SETTINGS_SET_KEYS* pSet,
                                    const AGENT_SETTINGS* pLoaded) = 0;
  /* After an Apply that answered CONFIG_APPLY_SAVE_FAILED: why, as the
   * settings file's engine said it (empty where it gave no reason). */
  virtual std::string SaveFailure() { return std::string(); }
};
/* The store of the process's sheets; set before the first sheet opens. */
void CONFIG_SetStore(ConfigStore* pStore);

class ConfigModel {
public:
  /* The store's load, then working copy = loaded copy. */
  void Open();
  AGENT_SETTINGS& Working() { return _Working; }
  const AGENT_SETTINGS& Loaded() const { return _Loaded; }
  /* A change the user made: the keys it writes count as set by the user,
   * also when they keep their value. */
  void Change(const std::function<void(AGENT_SETTINGS&)>& f);
  /* Something to write: a value other than the loaded one, or a value set
   * for a key whose line the file could not give whole. */
  int CanApply() const;
  int SetupFileMissing() const;
  CONFIG_APPLY_RESULT Apply();
  /* Why the last Apply's save failed (see ConfigStore::SaveFailure). */
  std::string SaveFailure() const;
  void ResetToDefaults();
  /* The set keys, for an Apply made on another's behalf. */
  const SETTINGS_SET_KEYS& SetKeys() const { return _Set; }
  void Take(const AGENT_SETTINGS& Working, const SETTINGS_SET_KEYS& Set) {
    _Working = Working;
    _Set = Set;
  }

private:
  AGENT_SETTINGS _Working{};
  AGENT_SETTINGS _Loaded{};
  SETTINGS_SET_KEYS _Set{};
};

#endif
