#include "question_phrases.h"

#include <initializer_list>
#include <utility>

namespace server::judging {

namespace {

// Compiled once: the judge runs on every interviewer turn.
std::vector<Phrase> compile(std::initializer_list<std::pair<const char *, const char *>> list) {
    std::vector<Phrase> out;
    for (const auto &[pattern, name] : list) {
        out.push_back(
            {QRegularExpression(QStringLiteral("(?:^| )(?:") + QString::fromLatin1(pattern) +
                                QStringLiteral(")(?= |$)")),
             name});
        out.back().pattern.optimize();
    }
    return out;
}

}  // namespace

// Requests put to the candidate, matched at a word boundary in the joined words.
const std::vector<Phrase> &requestPhrases() {
    static const auto phrases = compile({
        {"tell (me|us)(?! when)( (briefly|shortly|quickly|please|honestly|again))?( "
         "(about|a|more|how|what|why|if|whether|where|which|who|"
         "your|something|abit))",
         "tell me"},
        {"(walk|talk|take|run|bring|fill) (me|us) (through|threw|true|thru|in|up)",
         "walk me through"},
        {"walk (me|us) (?!to )\\w+", "walk me through"},
        {"give (me|us) (a |an |the |some |your |quick |brief |short |high |level |little |bit |of "
         ")*"
         "(overview|example|examples|rundown|run down|summary|sense|picture|breakdown|idea|"
         "walkthrough|tour|background|flavor|flavour|taste|high level|version)",
         "give me an overview"},
        // Anything the candidate is to hand over but a moment: "give me a
        // thirty second pitch", "give me your take"; not "give me a second".
        {"give (me|us) (?!(a |one |two |just a |just one |a few |a couple )?(more )?"
         "(sec|second|seconds|minute|minutes|moment|moments|bit|break|call|ring|shout|"
         "buzz|heads up|chance)( |$))"
         "(a|an|the|your|some|any|one|two|three|five|ten|thirty|sixty|quick|brief|short)",
         "give me"},
        {"paint (me|us) a picture", "paint me a picture"},
        {"(words?|things?) (to|that|which) (describe|describes|sum up|sums up) (you|yourself|your)",
         "imperative"},
        // "kindly tell about your experience", "please tell something about
        // yourself": the listener dropped, as speakers of other languages do.
        {"tell (your|yourself|about|regarding|(something|anything|(a )?little|a bit|more) about) "
         "(yourself|your|"
         "you|the|a|an|how|what|why|some|any|one)",
         "tell me"},
        {"(describe|explain|summarize|summarise|elaborate|introduce yourself|expand on|"
         "go deeper|go into (more )?detail)",
         "imperative"},
        {"(quick |brief |short |high level )?(overview|summary|rundown|run down|recap|"
         "introduction|intro) of (your|the|what|how|why)",
         "give me an overview"},
        {"(start|begin|open|kick off) (off )?(with|by) (a|an|your|telling|describing|walking|"
         "giving|explaining|introducing)",
         "start with"},
        {"share (a|an|some|more|how|what|why|your|with|one|about|any)(?! screen)", "share"},
        {"talk (a little |a bit |more |briefly )*(about|through|to me about)", "talk about"},
        {"(let us|lets) (hear|talk) about", "let us hear"},
        {"(can|could|would|will) you (please )?(tell|walk|talk|take|run|give|show|describe|"
         "explain|summarize|summarise|share|elaborate|go|expand|outline|help me understand)",
         "can you tell me"},
        {"help (me|us) understand", "help me understand"},
        {"let (me|us) know (how|what|why|which|whether|if|where|who)", "let me know"},
        {"(convince|persuade|show|teach|sell|remind) (me|us)(?! (to|of|later|in|at))",
         "imperative"},
        {"say (a bit |a little |some )?more", "imperative"},
    });
    return phrases;
}

// Verbs that also name topics ("the rest on design"): requests only where a
// sentence starts.
const std::vector<Phrase> &onsetRequestPhrases() {
    static const auto phrases = compile({
        {"(outline|sketch|define|compare|contrast|clarify|justify|recount|dig into|break down|"
         "sum up|recall|have a go at|start (us|me) off|kick (us|me) off|"
         "design|implement|write|list|estimate|calculate|code|model|draw|pitch|diagram|"
         "go through|rank)",
         "imperative"},
        // Verbs that ask for a choice only with an object: "name a tool you
        // would drop", "pick one project", "rate yourself on sql".
        {"(name|pick|choose|rate) (a|an|one|two|three|some|the|your|yourself)", "imperative"},
        // "little bit about your family background", "about your current
        // role please": the request's verb dropped.
        {"((a )?(little|little bit|bit|few words|something|brief|short|quick) )?about (yourself|"
         "your)",
         "tell me"},
    });
    return phrases;
}

// Statements that expect the candidate to confirm or explain ("so you've
// done a lot of night shifts by the sound of it", "so the whole budget was
// yours"), a challenge put as a statement, screening put after the fact it
// asks about ("the role has weekend shifts, would that be a problem for
// you"), and role play set as a task.
const std::vector<Phrase> &confirmingPhrases() {
    static const auto phrases = compile({
        {"by the (sound|sounds|look|looks) of (it|things)$", "declarative"},
        {"i (would )?(imagine|guess|take it|assume|gather|suppose|reckon) (that )?you (have|had|"
         "would have|must have|did|handled|done|dealt|seen|worked|managed|led|run|ran|know)",
         "declarative"},
        // Not "the floor is yours", which hands the candidate the turn.
        {"(the|that|this) (?!(floor|stage|mic|choice|pleasure|time) )(\\w+ ){0,6}(was|is|were) "
         "(all |completely |entirely )?(yours|your (call|decision|responsibility|baby|project)|"
         "down to you|on you)( \\w+){0,4}$",
         "declarative"},
        {"(you|you have|you have got|you would have) (\\w+ ){1,10}(i assume|i take it|i presume|"
         "i would (imagine|assume)|i imagine|i gather)$",
         "declarative"},
        {"you (are|were) having (experience|exposure|knowledge|any|some|skills|a licence|a "
         "license|idea|certification|training)",
         "declarative"},
        {"so you (would )?just", "challenge"},
        // "your notice period is how much": the wh-word put last.
        {"your (\\w+ ){1,4}(is|are|was|were) (how (much|many|long|far|old)|what|when|where|which)$",
         "declarative"},
        {"^(so )?you (reckon|think|feel|believe|reckoned) (that )?you (could|can|would|will|are|"
         "have|had|did|might)",
         "declarative"},
        // The candidate's story said back for them to confirm: "so you were
        // top of the leaderboard", "sounds like you were running the place".
        {"(so|so basically|so essentially|(it )?sounds like|so it sounds like) you (were|was|did|"
         "never|always|basically|pretty much|actually|already|ended up|personally|essentially|"
         "effectively|single handedly|have (been|done|had|never|always|already|actually|worked|"
         "managed|led|run|built|used|seen|dealt|handled|taught|covered)|had (been|to|never|done|"
         "already))",
         "reflecting"},
        {"(would|will|is|could|might) (that|this|it) (going to |gonna )?(be )?(a problem|an issue|"
         "okay|ok|fine|alright|all right|doable|manageable|possible|difficult) for you",
         "screening"},
        {"(does|would|will|could) (that|this|it) (work|suit) (for )?you", "screening"},
        // The shift pattern asked about with its auxiliary dropped: "nights ok
        // for you", "happy to do overtime". Not "happy to help".
        {"^(and |so |also )?(nights|weekends|shifts|overtime|travel|travelling|lifting|driving|"
         "early starts|late finishes|night shifts|weekend shifts|on call|twelve hour shifts) "
         "(ok|okay|alright|all right|fine|a problem|an issue) (for|with) you$|"
         "^(and |so |also )?(happy|okay|ok|comfortable|willing|able|open|fine) (to|with) (do "
         "|doing |"
         "work |working |cover |covering )?(nights|weekends|shifts|overtime|travel|travelling|"
         "relocate|relocating|commute|commuting|lift|lifting|drive|driving|early starts|late "
         "finishes|on call|night shifts|weekend shifts|rotational shifts|split shifts)",
         "screening"},
        {"pretend (that )?(i am|you are|we are|i was|you were)|role ?play|think (aloud|out loud)|"
         "^(so |okay |right |now )*imagine (that )?i am",
         "role play"},
        // A guess about the candidate put for them to confirm: "i'm guessing
        // you've done nights", "you must have dealt with", "correct me if i'm
        // wrong but", and the non-native "you have worked on sap also".
        {"i am (guessing|assuming|presuming|betting) (that )?you|i (bet|expect) you (have|had|"
         "would have|must have|did|know)|^(so )?you must have (been|done|dealt|had|seen|handled|"
         "worked|used|run|managed|led)|correct me if i am wrong|"
         "^you (have|had|did|know|worked|used|handled|done|are) (\\w+ ){1,8}also$",
         "declarative"},
    });
    return phrases;
}

// The interviewer's wish, curiosity or wondering.
const std::vector<Phrase> &indirectPhrases() {
    static const auto phrases = compile({
        // "like" and "love" are wishes only with "would": "what i like about
        // it here is" is a statement.
        {"(i|we) (really |also |am |was |were |are |will |just |kind of |kinda |sort of |a bit |"
         "a little |actually |genuinely |quite |so |very )*"
         "(would (really |also |just |definitely )*(like|love|appreciate|be curious|"
         "be interested|be keen)|want|wanted|curious|wondering|wonder|interested|keen|hoping|"
         "eager)"
         " (to (hear|know|understand|learn|get|dig|find|explore|ask|talk|discuss|go|see how|"
         "see what|see why|see if you)|you to|for you to|how|what|why|whether|if you|about|"
         "in (how|what|why|whether|your|hearing|knowing|learning|understanding)|it if you|"
         "more about|which|when you|where you|who)",
         "indirect"},
        {"my (real |actual )?question (for you )?is (really |just |more |kind of )*(about|how|what|"
         "why|whether|if|which|when|where|who)",
         "indirect"},
        {"it (would|will|might|could|is) be (great|good|nice|helpful|interesting|useful|"
         "awesome|cool|fun) (to|if you)",
         "indirect"},
        {"(i|we) (would )?(love|like) (some|more|a bit|a little)", "indirect"},
        {"(i|we) would (welcome|value|love|appreciate) (your|some|any) "
         "(thoughts|views|take|opinion|"
         "perspective|view)",
         "indirect"},
        // The same with the subject dropped or someone else's ("keen to hear
        // what you'd cook", "mr lynch would like to hear how"), with an adverb
        // inside ("i'd be really interested to hear"), or as a need ("i need
        // to understand your notice period").
        {"(would (really |also |just |definitely )*(like|love)|(be|am|is|are) (really |very |"
         "quite |so |also |genuinely |kind of |kinda )*(curious|interested|keen|eager)|"
         "^(really |so |just )*(curious|keen|interested|eager)|(i|we) (really |just |also )*"
         "(need|needed|have)) to (hear|know|understand|learn|ask|find out|get (a|an|some|your|to "
         "know|"
         "more|the|an idea|a sense))",
         "indirect"},
        {"^(it )?(would |will |might |could |is )?be (really |very |quite |so )*(great|good|nice|"
         "helpful|interesting|useful) to (hear|know|understand|learn|get)",
         "indirect"},
        {"(trying|try|want|wanted|like|love|hoping|hope) to get (a|some) (better |clearer |"
         "clear |real |quick |rough )?(sense|feel|feeling|picture|idea|understanding) (of|for) "
         "(how|what|why|whether|where|when|who|which|your)",
         "indirect"},
        {"(would|will|might|could|does|it would|it will|it would really) help (me|us) (a lot )?"
         "to (hear|know|understand|learn)|(i|we) would (really )?(appreciate|love|like|enjoy) "
         "hearing|(maybe|perhaps) you (could|can|might|would) (say|tell|talk|share|speak|walk)",
         "indirect"},
        {"(got|have|get) a (clear|clearer|good|full) (picture|idea|sense) (yet )?of (how|what|why|"
         "whether|where|when|who|which|your)",
         "indirect"},
        {"(^|just |was |am |were |been |i am |we are )wondering (if|whether|how|what|why|about|"
         "where|when|who|which)",
         "indirect"},
    });
    return phrases;
}

// Meeting logistics: audio, video, screens, links, tools, time and scheduling.
const std::vector<Phrase> &logisticsPhrases() {
    static const auto phrases = compile({
        {"hear (me|us|you|everyone|that okay|me now)", "audio"},
        {"(you|i) (are|am|was|were) (on )?mute(d)?|mute|unmute|muted", "audio"},
        {"audio|sound(?! of (it|things))|microphone|mic|headphones|headset|echo|volume", "audio"},
        {"cut out|cutting out|breaking up|dropped|frozen|froze|lagging|lag|connection|wifi|"
         "internet|bandwidth|reconnect|rejoin",
         "connection"},
        {"camera|webcam|(my|your) video|video (on|off)", "video"},
        {"(my|your|the|this|that|whole) screen|screen ?shar\\w*|sharing (my|your|the)|"
         "stop sharing|share (my|your|the) screen",
         "screen"},
        {"(the|a|this|that|meeting|zoom|coderpad|calendar|other|new) link|link (in|to) the",
         "link"},
        {"(in|into|to|on) the chat|chat box|chat window|coderpad|whiteboard|google docs?|"
         "shared doc|the editor|the doc|editor|font|zoom in|zoom out|refresh|window|tab|"
         "type that|paste",
         "tool"},
        {"see (the|my|your) (editor|problem|question|doc|document|code|slide|whiteboard)", "tool"},
        {"seeing (the|my|your)", "tool"},
        {"(time|minutes) (do we have|left|remaining)|time is it|hard stop|run (\\w+ )*over|"
         "wrap up|wrapping up|good time|quick break|a break|short break|time zone|"
         "(running|run) (a bit |a little )?(late|behind)|keep an eye on the time|"
         "follow up call|next round|invite|reschedule|calendar|take home|"
         "go (\\w+ ){0,3}over|(the|today's|this) (format|agenda|schedule)",
         "timing"},
        {"record|recording|take notes|taking notes|repeat the question|repeat that|say that again|"
         "(your|best|an) email|email address|phone|(i|we|will|can|could|to|they|someone) call you|"
         "glass of water|need water|"
         "at my door|barking|keep going",
         "housekeeping"},
    });
    return phrases;
}

// What the interviewer asks about the meeting itself, told apart by who is to
// do what rather than by its topic: the interviewer asking leave for their
// own action ("do you mind if i", "can i put you on hold"), checking the
// candidate is there and ready, or asking for a hand with the call ("could
// you scroll up", "give me one second"). A question about the candidate's
// work never has this shape. Asking leave to ask ("is it okay if i ask why
// you left") is the interviewer's question, so it is not meeting talk.
const std::vector<Phrase> &meetingPhrases() {
    static const auto phrases = compile({
        // Not "would it be a problem if the cache went down": leave is asked
        // for what the interviewer's side will do.
        {"(is|would|will|was) (it|that|this) (be )?(really )?(okay|ok|alright|all right|fine|cool)"
         "( with you| for you| by you| on your end)? (if|for) (i|we|me|us|my|our)(?! ask)",
         "leave"},
        {"(do|would|will|did) you mind (if|me|us|my|our|waiting|holding)(?! ask)", "leave"},
        {"mind if (i|we)(?! ask)", "leave"},
        {"(okay|ok|alright|all right|fine|cool) (with you )?to (go|run|keep going|stop|pause|start|"
         "continue|record|end|wrap|break|switch)",
         "leave"},
        {"what to (type|write down|click|paste)|(have|got) (the|it|that|this) (\\w+ )?(open|up) "
         "in front of you|in front of you",
         "tool"},
        {"(can|could|may|might) i(?! (just |quickly |briefly |also )?"
         "(ask|hear|get (you|your|a sense|an idea|a feel|some|more)|learn|understand|dig|"
         "go (back|over|into|through|deeper)|come back))",
         "leave"},
        // "can we do better than quadratic" is a question: "we" is asked
        // leave only for what the call does.
        {"(can|could|shall|should|may) (i|we) (just |quickly |maybe )?(start|begin|get started|"
         "get going|kick off|continue|move on|jump|dive in|wrap|take (a|five|ten|two)|"
         "switch (over|to (the|a) (phone|call|video|doc|pad|editor|whiteboard))|go ahead|stop|"
         "pause|reschedule|call|try again|keep going|skip|circle back|push (this|it|the)|"
         "use (google|zoom|coderpad|teams|slack|the (chat|doc|pad|whiteboard|phone)))",
         "leave"},
        {"shall we", "leave"},
        // "any questions just shout": the candidate told they may ask.
        {"any questions( at all| at any point| as we go| along the way)? (just |then |please )?"
         "(shout|ask|ask away|let (me|us) know|give (me|us) a shout|feel free|drop|email|stop me|"
         "interrupt|jump in)",
         "leave"},
        {"(let (me|us) know|tell (me|us)) (if|when) you (need|want|are ready|are done|get stuck|"
         "have (any )?questions|can not|finish|are finished|would like|have finished)",
         "leave"},
        {"before we (start|begin|jump|dive|get started|get going|move on|wrap|continue|go on|"
         "kick off|switch|hang up|finish|end)",
         "timing"},
        {"(are|were) you (still )?(there|here|with me|back|all set up|all set|set up|good to go|"
         "(okay|ok|alright|fine|good|happy|ready) to (start|begin|go|continue|keep|move|proceed|"
         "jump|dive|get started|kick off))( now| then| on your (end|side))?$",
         "readiness"},
        {"(are|were) you (all )?ready( to (start|begin|go|get started|continue|move on|dive in|"
         "jump in|kick off|proceed))?( now| then)?$",
         "readiness"},
        {"(are|were|am) (you|we|i) (all )?ready for (the|a|our) (next|coding|technical|design|"
         "first|second|third|last|final|other)",
         "readiness"},
        {"(are|were|would|will) you (be )?(okay|ok|alright|fine|good|happy|comfortable) "
         "(with (us|me|my|our|it if|that if)|if (i|we))",
         "leave"},
        {"(are|were) you able to (see|hear|join|log in|log into|log on|unmute|get (in|into|on) "
         "(the|this|our|my) (call|meeting|room|pad|doc|editor|environment|link|zoom))",
         "readiness"},
        {"(do|did|would) you (need|want|like) (a|another|one|more|some|to take a|to grab a) "
         "(minute|moment|second|sec|seconds|break|breather|pause|time|water|coffee)",
         "readiness"},
        {"(did|have) you (get|got|gotten|receive|received|see|seen) (the|my|our|an|that|a) "
         "(link|invite|invitation|email|calendar|message|details|instructions|attachment|"
         "meeting|document|doc|file|pack|brief|form|pdf|paperwork|case study)",
         "readiness"},
        {"(can|could|would|will) you (please |just |maybe |quickly |kindly |also )*"
         "(scroll|zoom|click|paste|spell|unmute|mute|unshare|reshare|refresh|reload|restart|"
         "rejoin|resize|speak up|hold on|hang on|bear with|"
         "give (me|us) (a|one|two|just a|a few|a couple of) (sec|second|seconds|minute|minutes|"
         "moment|moments|bit)|"
         "try (leaving|rejoining|reconnecting|refreshing|restarting|reloading|turning|switching|"
         "unmuting|joining|logging|moving|sharing|using a different)|"
         "make (it|the (text|font|window|screen|editor|page|doc|volume))( a bit| a little)? "
         "(bigger|larger|smaller|louder|quieter)|"
         "turn (on|off|up|down)|turn (your|the) (camera|video|mic|microphone|volume|sound|audio)|"
         "(leave|join) (the|this) (call|meeting|room|session)|"
         "(say|start|begin|repeat) (that|it|the|your|what you said)( \\w+){0,2} again|"
         "move (closer|nearer|away))",
         "help with the call"},
        {"(are|is) (we|it|that|this) still (on|happening|good|okay)", "timing"},
        // "are we good to start", "were we cut off": asked about "we", the two
        // sides of the call, rather than about something.
        {"^(are|were) we", "timing"},
        {"(where|what) (were|was|are) we( up to| at| on)?$", "timing"},
        {"(that|this|the) (time|day|date|slot) (still )?(work|works|suit|suits)", "timing"},
        {"(next|other|second|another) interviewer|stay on for|(a|the) follow up (call|chat)",
         "timing"},
        {"(can|could|do) you (still )?(see|hear|read) (me|us|what (i|we)|my|our)", "audio"},
        {"(can|could) you (still )?(see|hear|read) (this|it|that|everything|anything)"
         "( okay| ok| alright| all right| now| clearly| fine| well)*$",
         "audio"},
        {"are you on (a |an |the )?(mac|pc|windows|linux|phone|laptop|tablet|mobile|desktop|"
         "chrome|firefox|safari|wifi|ethernet|vpn|ipad|iphone|android)",
         "tool"},
        {"(first|second|third|final|next|onsite|on site|panel) round", "timing"},
        {"how (much time|long) do (you|we) have|how long have (you|we) got|what time it is",
         "timing"},
        {"(browser|ide|laptop|device|computer|machine|operating system) are you (on|using)|"
         "your own (ide|editor|machine|laptop|environment|setup)",
         "tool"},
        {"reach you|contact you|get hold of you|"
         "(phone|cell|mobile|contact|better|best|good|right) number|"
         "(spell|pronounce) your (\\w+ )?name",
         "housekeeping"},
        {"on (your|my) end", "connection"},
        {"(see|find) (the|my|it|that|this) (\\w+ )?(on|at) the (left|right|top|bottom)", "tool"},
        {"(have you got|do you have|got|you got) (a |some )?(pen|paper|pencil|notepad|notebook|"
         "calculator)( and (a )?(paper|pen|pencil))? (handy|nearby|with you|to hand|ready|around)",
         "tool"},
        {"(want|like|prefer) to (use|code in|write (it|this|that) in|work in) (\\w+ ){0,4}"
         "for this (one|part|exercise|task|question|problem|round)$|starter code",
         "tool"},
        {"hard stop|need to (leave|go|head off|drop off|jump off) (by|at)", "timing"},
        {"(can|could|do) you (still )?see (the|this) (board|whiteboard|screen|slide|slides|doc|"
         "document|editor|diagram|spreadsheet)( okay| ok| now| clearly| alright| all right)*$",
         "audio"},
        {"(can|could|would) you (please )?share (the|your) (spreadsheet|slides|screen|doc|"
         "document|editor|sheet|file)( instead| now| again| please)",
         "help with the call"},
    });
    return phrases;
}

// Logistics words that are the topic of a question about the candidate's
// work rather than this call's: "how would you make the audio pipeline
// resilient", "have you built anything with screen sharing".
const std::vector<Phrase> &workTopicPhrases() {
    static const auto phrases = compile({
        {"(how|what|why|which|where|when)( \\w+){0,4} (would|will|could|should|do|did) you "
         "(?!like|prefer|rather|mind|need|want|have|see|hear|think we|know)\\w+",
         "hypothetical"},
        {"(how|what|why)( \\w+){0,3} you would", "hypothetical"},
        {"(have|did|do) you (ever |also |previously |already )?(built|build|used|use|worked|work|"
         "done|designed|design|implemented|implement|shipped|ship|written|write|dealt|deal|led|"
         "lead|managed|manage|debugged|tested|integrated|integrate|maintained|maintain|owned|own|"
         "scaled|scale|optimized|optimised|developed|develop|created|create|programmed)",
         "experience"},
        {"(experience|experienced|familiar) (with|in|on|using)", "experience"},
    });
    return phrases;
}

// Small talk, matched against the whole clause it opens.
const std::vector<Phrase> &smallTalkPhrases() {
    static const auto phrases = compile({
        {"how (are|is|were|was|has|have) (you|things|it|everything|life|"
         "(your|the) (day|week|weekend|morning|afternoon|evening|trip|flight|holiday|holidays|"
         "vacation|summer|winter|new year|drive|commute|journey|ride|traffic|parking|drive in|"
         "journey in|trip in|way in|monday|tuesday|wednesday|"
         "thursday|friday|saturday|sunday)|the weather)"
         "( been)?( doing| going| holding up.*| today| so far| over there| back| then| in| "
         "treating you| on your (end|side)| with you| for you| there| your way| lately| "
         "recently| this week| since (we|i) last (spoke|talked|met|caught up))*$",
         "wellbeing"},
        // "how'd" reads as "how would" here.
        {"how (would|did) (your|the) (day|week|weekend|morning|afternoon|evening|trip|flight|"
         "holiday|holidays|vacation|drive|commute|journey|ride|move) (go|went)( for you)?$",
         "wellbeing"},
        {"what is new( with you| on your (end|side))?( lately| these days| since \\w+.*)?$|"
         "(are )?you (alright|all right)$|(are )?you keeping (well|busy|alright|okay|ok|dry|warm)",
         "wellbeing"},
        {"anything (fun|nice|exciting|special|good|interesting) (planned )?(over|this|last|for|on) "
         "(the )?(\\w+ )?(weekend|holidays|holiday|break|summer|winter|night|evening|vacation)|"
         "anything (fun|nice|exciting|special|good|interesting) at the weekend|"
         "(had|have|get|got) a chance to (grab|get|have) (a |some )?(coffee|tea|lunch|drink|water|"
         "bite|breakfast)|is your (dog|cat|baby|little one|kid|child|son|daughter|puppy) (okay|ok|"
         "alright|all right)",
         "weekend"},
        {"behind you", "background"},
        {"(the|nice|lovely|good|great|bad|awful) weather|snow|rain|sunshine|storms?|heat ?wave",
         "weather"},
        {"(staying|keeping|stay|stayed|keep|kept) (warm|cool|dry|safe|sane)|caught (in|out in) "
         "(the|that|this) (rain|downpour|storm|snow|shower|heat)",
         "weather"},
        {"(are|were) you (based|local) (in|to|near|around)|do you know (this|the) area|"
         "have you been to (this|our|the) (part of town|area|office|building|city|site) before",
         "your day"},
        {"how is it going.*", "wellbeing"},
        {"(what|how) (does|is) (your|the rest of your) (day|afternoon|evening|week|weekend) "
         "(look|looking)( like)?( after this| later| today| tomorrow)?|(are|were) you heading "
         "(back|home|off|out)",
         "your day"},
        // The candidate's life outside work: family, home, sleep, the city.
        {"how (is|are|was|were|did) (your |the )?(life|family|kids|little one|partner|dog|cat|"
         "move|new place|new house|city|jet lag|you sleep)( \\w+){0,4}$",
         "wellbeing"},
        {"(did|do|have) you (have|had) a (good|nice|great|relaxing|lovely|quiet|busy|long|hectic) "
         "(weekend|day|week|trip|holiday|holidays|break|morning|lunch|breakfast|dinner|evening|"
         "night|flight|summer|time off|sleep)",
         "weekend"},
        {"did you (watch|see|catch) the (game|match|news|show)", "news"},
        {"(is|was) it (really |very |pretty )?(hot|cold|warm|raining|snowing|sunny|late|early|"
         "evening|morning|night|afternoon)",
         "weather"},
        {"(are|were) you (a |an )?(coffee|tea|morning|night|early|cat|dog|sports)( \\w+)?( person|"
         " people| fan| drinker| lover)",
         "habits"},
        {"find (the|our) (building|office|place|room)|coffee or tea|is that a (cat|dog)|nice to "
         "(meet|see) you|good (morning|afternoon|"
         "evening)|happy (friday|monday|new year)|tea or coffee",
         "greeting"},
        {"(calling|dialling|dialing|joining|connecting|zooming) (in )?from|"
         "how (was|is|has been) the rest of (your|the)|far to (come|travel|drive|go)|"
         "(had|have|grab|grabbed|get|got|eaten) (your |a |some )?(lunch|breakfast|dinner|"
         "coffee|tea|cuppa) (yet|already|before)|"
         "(any|got any|have any|making any) (fun |nice |big |exciting )?plans (for|this|over)",
         "your day"},
        {"(are|were) you (all )?(settled|settling|unpacked|moved in)|"
         "(get|got|find|found|make|made) (it )?(here|us|the (place|office|building)) (okay|ok|"
         "alright|all right|fine)|come straight (from|off|in)|"
         "how (are|were) you finding (it|the (city|place|area|move|weather|new place))|"
         "how long is (the|your) (commute|drive|journey|trip)|"
         "(are|were) you (a |an )?(big |keen |huge )?(reader|runner|cook|baker|gamer|walker|"
         "cyclist|swimmer|climber|gardener|fan)\\b|"
         "(do|did) you (play|watch|follow) (\\w+ )?(yourself|the (rugby|football|cricket|game|"
         "match|tennis|league|final))",
         "your day"},
        {"(is|was) (that|this) (a|an|your) (\\w+ ){1,2}(on the wall|in the background|behind you)|"
         "(watching|following|catching) the (olympics|world cup|game|match|final|tournament|"
         "league|news)",
         "background"},
    });
    return phrases;
}

// Asides that are phrased as questions but expect no answer.
const std::vector<Phrase> &rhetoricalPhrases() {
    static const auto phrases = compile({
        // Said to the candidate but expecting no answer.
        {"can you imagine|why would (you|anyone|anybody|someone) ever", "idiom"},
        {"anyway$|what (are you|you are) (gonna|going to) do$|possibly|who knew|who "
         "(does|do|did|has|have|is|would|could|can) not|who has "
         "time|who "
         "wants|who needs|how hard can|"
         "what can you do|you know how it is|funny how|would not that be|is not that always|"
         "is not it always|why would anyone|(have|has|do) we all|we have all",
         "rhetorical"},
        {"why (does|do|is|are|did|must|should|can) (every|all|everyone|everybody|nobody|no one)",
         "rhetorical"},
        {"can not (please|make) (everyone|everybody)", "rhetorical"},
        // Said of everyone, so of nobody in particular; vetoed only where
        // the candidate is not addressed ("what would you do if nobody
        // reviewed your code" is a question).
        {"(anyone|anybody|nobody|everybody|everyone|these things|always) .*", "generic"},
        {"what more could (you|anyone|one|we|i) (want|ask for|need)|why would not you$|"
         "how about that$|go figure|why not indeed|why ever not|and why not|who would have "
         "(thought|guessed|known)|where "
         "(does|did) (the|all the) time go|"
         "what else is new|what is not to (like|love)|(how|who) (could|would) (we|anyone|they) "
         "have (known|guessed)",
         "rhetorical"},
        // A negative question that appeals for agreement with a generality,
        // not one that challenges a design ("is not that a race condition").
        {"(is|are|was|were|does|do|would|will) not (that|it|this|everything|everyone|\\w+ing)( "
         "\\w+)*"
         " (just|always|the (hardest|best|worst|easiest|funniest|whole) (part|thing|point)|be "
         "(nice|great|fun|lovely|something))",
         "rhetorical"},
        {"(is|are|was|were) not (\\w+ ){1,3}(wonderful|great|amazing|fun|nice|crazy|funny|lovely|"
         "beautiful|annoying|the best|the worst|something)$",
         "rhetorical"},
    });
    return phrases;
}

// Asides that no cue in their sentence survives, whatever its kind: an
// idiom said to the candidate ("you'd think someone would have fixed that,
// wouldn't you", where the tag alone looks like a question) or the
// interviewer finding their place ("what was the other thing i wanted to
// ask", where the wish alone looks like one).
const std::vector<Phrase> &asidePhrases() {
    static const auto phrases = compile({
        {"(can|could|would) you (even )?believe|you would (have )?think|between friends|"
         "how (cool|great|amazing|crazy|wild|funny|lovely|brilliant) is that|"
         "where would (we|i|anyone) be without|could it be any|why make it|"
         "(do|did) not you (just )?(love|hate) (it )?when|how do you even (explain|begin|spell|"
         "start|answer)",
         "idiom"},
        // The interviewer finding their place: "what else did i want to ask",
        // "what was the other thing", "what's next on my list".
        {"what (else )?(was|is|were) (there|next on (my|the|this) (list|sheet)|"
         "(the|that) other thing (i|we)|(your|the) other question|i (going|gonna|about) to)|"
         "what (else )?(did|do) (i|we) (want|wanted|need|mean|meant|have) to (ask|say|cover|"
         "mention)|where was i",
         "finding their place"},
    });
    return phrases;
}

const Phrase *firstMatch(const std::vector<Phrase> &phrases, const QString &joined) {
    for (const auto &phrase : phrases) {
        if (phrase.pattern.match(joined).hasMatch()) return &phrase;
    }
    return nullptr;
}

}  // namespace server::judging
