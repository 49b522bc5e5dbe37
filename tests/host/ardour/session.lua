-- An Ardour session as a user makes it, through Ardour's headless Lua tool with its dummy
-- backend: MODE=create makes a session with a MIDI track playing the organ, a chord
-- generator in front of it, exports two seconds, saves and closes; MODE=reopen opens it
-- again, exports again and closes. run.sh runs both.
local dir = os.getenv("SESSION_DIR")
local uri = os.getenv("ORGAN_URI")
local kind = os.getenv("ORGAN_FORMAT")

backend = AudioEngine:set_backend("None (Dummy)", "", "")
assert(backend, "no dummy backend")

local function export(s, name)
	s:goto_start()
	local ex = s:simple_export()
	ex:set_name(name)
	ex:set_folder(dir .. "/exports")
	assert(ex:set_preset("75969a1c-3133-4694-864b-a1fa50e43348"), "no wav preset")
	ex:set_range(0, 2 * 48000)
	assert(ex:run_export(), "export failed")
end

if os.getenv("MODE") == "reopen" then
	local s = load_session(dir, "organ")
	assert(s, "cannot reopen")
	export(s, "second")
	s:save_state("", false, false, false, false, false)
	close_session()
	print("session: reopened, exported, closed")
	quit()
end

local s = create_session(dir, "organ", 48000)
assert(s, "no session")
local pi
if kind == "VST3" then
	pi = ARDOUR.LuaAPI.new_plugin_info(uri, ARDOUR.PluginType.VST3)
else
	pi = ARDOUR.LuaAPI.new_plugin_info(uri, ARDOUR.PluginType.LV2)
end
assert(not pi:isnil(), "the organ is not found")
tl = s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1), ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2),
	true, pi, nil, nil, 1, "Organ", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
assert(tl:size() == 1, "no track")
track = tl:front()
local first = 0
if os.getenv("NO_CHORD") == nil then
	chord = ARDOUR.LuaAPI.new_luaproc(s, "Velmora Test Chord")
	assert(not chord:isnil(), "no chord generator")
	track:add_processor_by_index(chord, 0, nil, true)
	first = 1
end
organ = track:nth_plugin(first)
assert(not organ:isnil(), "no organ on the track")
print("organ:", organ:display_name())

export(s, "first")
print("exported first")
s:save_state("", false, false, false, false, false)
-- Ardour frees the routes when the session closes: references held here must go first.
organ, track, tl, chord = nil, nil, nil, nil
collectgarbage()
close_session()
print("session: made, exported, saved, closed")
quit()
