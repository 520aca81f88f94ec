#pragma once
// The texts of the first-start agreement window: the licence agreement of
// the client and the window's own title, header, hint, explanation and
// choice labels.

namespace zavclient {

struct AgreementTexts {
    const char* title;        // the window's title
    const char* heading;      // the header band's bold line
    const char* subheading;   // the header band's second line
    const char* hint;         // the line above the agreement text
    const char* explanation;  // up to three lines below the agreement text
    const char* accept;       // the accepting choice
    const char* decline;      // the refusing choice, on at first
    const char* confirm;      // the button that confirms the choice
    const char* quit;         // the button that ends the program
};

const AgreementTexts& AgreementWindowTexts();

// The licence agreement shown in the window.
const char* AgreementText();

}  // namespace zavclient
