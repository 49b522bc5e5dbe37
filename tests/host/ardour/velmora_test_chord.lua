ardour {
	["type"]    = "dsp",
	name        = "Velmora Test Chord",
	category    = "Utility",
	license     = "MIT",
	author      = "Velmora Organ tests",
	description = [[Strikes a four-note chord every half second (48 kHz) and passes other MIDI through.]]
}

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 }, }
end

local period = 24000
local position = 0

function dsp_run (_, _, n_samples)
	local cnt = 1
	for _, b in pairs (midiin) do
		midiout[cnt] = { time = b["time"], data = b["data"] }
		cnt = cnt + 1
	end
	local offset = (period - position % period) % period
	if offset < n_samples then
		for _, key in ipairs ({ 48, 55, 60, 64 }) do
			midiout[cnt] = { time = offset + 1, data = { 0x80, key, 0 } }
			midiout[cnt + 1] = { time = offset + 1, data = { 0x90, key, 100 } }
			cnt = cnt + 2
		end
	end
	position = position + n_samples
end
