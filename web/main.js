// Placeholder page script: shows the sign-in screen until the real script lands.
"use strict";
document.getElementById("login-screen").classList.add("active");
